// Runs vantor.exe itself, with the test engine beside it, and reads the engine's log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace vantor::windows {
namespace {

using testing::EngineLog;
using testing::RunProgram;
using testing::ScopedEnvironment;
using testing::StageFolder;
using testing::TempFolder;
using testing::Utf8;

std::wstring ProgramPath() { return StageFolder() + L"\\vantor.exe"; }
// The quotes keep a path with spaces together as the program's first argument, since RunProgram
// passes the command line on exactly as given.
std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// GoogleTest builds a new fixture for each test, so every test starts with an empty log in its own
// temporary file. Constructing log_ sets VANTOR_TEST_LOG before the test body runs, and the
// started program inherits it.
class Program : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test body early, so a call on a destroyed engine or
  // controller fails whichever test caused it.
  void TearDown() override { EXPECT_EQ(log_.IndexOf("USE-AFTER-DESTROY"), -1); }
  EngineLog log_;
};

TEST_F(Program, RegistersThePluginsInOrderShowsTheWindowAtTheFirstFrameAndExitsWithZeroWhenClosed) {
  // With this flag the test engine posts WM_CLOSE after the first paint. Without it nobody closes
  // the window, and the run would last until RunProgram's timeout.
  ScopedEnvironment close(L"VANTOR_TEST_CLOSE_AFTER_PAINT", L"1");
  const auto run = RunProgram(ProgramPath(), Quoted(ProgramPath()), StageFolder());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0u) << run.output;

  const std::vector<std::string> plugins = {"cloud_firestore",  "file_picker", "firebase_auth", "firebase_core",
                                            "firebase_storage", "geolocator",  "local_auth",    "url_launcher"};
  std::vector<std::string> expected_registrations;
  for (const std::string& plugin : plugins) {
    // For file_picker the pair is "registrar file_picker", then "publish file_picker file_picker".
    // The first name in the publish line comes from the registrar, the second from the plug-in, so
    // a registrar given to the wrong plug-in shows up as two different names.
    expected_registrations.push_back("registrar " + plugin);
    // The plug-in's own registration function got the registrar handed out for its name.
    expected_registrations.push_back("publish " + plugin + " " + plugin);
  }
  std::vector<std::string> registrations;
  for (const std::string& line : log_.Lines()) {
    // rfind with position 0 matches at the start of the line only. The kept lines stay in log
    // order, so the comparison below checks the sequence as well as the names.
    if (line.rfind("registrar ", 0) == 0 || line.rfind("publish ", 0) == 0) registrations.push_back(line);
  }
  EXPECT_EQ(registrations, expected_registrations);

  // All of it after the view exists and before the message loop runs.
  const int created = log_.IndexOf("controller-create ");
  const int first_registration = log_.IndexOf("registrar ");
  const int last_registration = log_.IndexOf("publish url_launcher");
  // The engine posts the message behind this line when it creates the view, so the line appears
  // only once the host dispatches messages.
  const int loop = log_.IndexOf("loop-running");
  // IndexOf gives -1 for a missing line, and -1 would pass as "earlier" in the comparisons below.
  ASSERT_NE(created, -1);
  ASSERT_NE(loop, -1);
  EXPECT_LT(created, first_registration);
  EXPECT_LT(last_registration, loop);

  // Hidden until the first frame, shown by it, titled "vantor", and at 96 DPI where it belongs.
  EXPECT_NE(log_.IndexOf("frame root-visible=0 rect=10 10 1280 720"), -1);
  // The engine writes "frame" before it calls the host's next-frame callback and "frame-shown"
  // after, so a change from 0 to 1 happened inside that callback.
  EXPECT_GT(log_.IndexOf("frame-shown root-visible=1"), log_.IndexOf("frame root-visible=0"));
  EXPECT_NE(log_.IndexOf("paint root-visible=1 title=vantor"), -1);

  // Closing released the view controller (and with it the engine).
  EXPECT_EQ(log_.LinesStartingWith("controller-destroy").size(), 1u);
}

TEST_F(Program, ClaimsTheDataFolderBeforeTheEngineAndBringsItsWindowForwardWhenALaterStartAsks) {
  // After the first paint the engine minimises the window, calls the host's show callback and
  // posts WM_CLOSE, so this run also ends by itself.
  ScopedEnvironment request(L"VANTOR_TEST_SHOW_REQUEST_AFTER_PAINT", L"1");
  const auto run = RunProgram(ProgramPath(), Quoted(ProgramPath()), StageFolder());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0u) << run.output;

  const int claimed = log_.IndexOf("claim-data-folder ");
  ASSERT_NE(claimed, -1);
  EXPECT_LT(claimed, log_.IndexOf("engine-create "));
  // Minimised, then restored and in front once the request was answered.
  EXPECT_NE(log_.IndexOf("minimised root-iconic=1"), -1);
  // The callback is called directly and this line is written after it returns, so the host must
  // have restored the window by then.
  EXPECT_NE(log_.IndexOf("show-request root-iconic=0 root-visible=1 foreground=1"), -1);
  // Not brought forward once it closes: the callback goes before the view does.
  const int cleared = log_.IndexOf("show-callback cleared");
  ASSERT_NE(cleared, -1);
  EXPECT_LT(log_.IndexOf("show-callback set"), log_.IndexOf("show-request "));
  EXPECT_LT(cleared, log_.IndexOf("controller-destroy"));
}

TEST_F(Program, EndsWithoutAWindowWhenAnotherRunHoldsTheData) {
  const struct {
    const wchar_t* role;
    DWORD exit_code;
  } cases[] = {{L"handed-over", 0u}, {L"not-answered", 2u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.role));
    ScopedEnvironment role(L"VANTOR_TEST_INSTANCE", c.role);
    // Both cases append to the same log, so each one counts from where the last ended: the first
    // goes from 0 lines to 1, the second from 1 to 2.
    const int before = static_cast<int>(log_.Lines().size());
    const auto run = RunProgram(ProgramPath(), Quoted(ProgramPath()), StageFolder());
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    const std::vector<std::string> lines = log_.Lines();
    ASSERT_EQ(static_cast<int>(lines.size()), before + 1) << "only the claim: no engine, no window";
    EXPECT_EQ(lines.back().rfind("claim-data-folder ", 0), 0u) << lines.back();
  }
}

TEST_F(Program, ExitsWithOneWhenTheViewCannotBeCreated) {
  ScopedEnvironment fail(L"VANTOR_TEST_FAIL_VIEW", L"1");
  const auto run = RunProgram(ProgramPath(), Quoted(ProgramPath()), StageFolder());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1u);
  // The engine writes this message to stderr, which RunProgram captures together with stdout.
  EXPECT_NE(run.output.find("Failed to create view controller."), std::string::npos) << run.output;
  EXPECT_NE(log_.IndexOf("controller-create-failed"), -1);
  EXPECT_TRUE(log_.LinesStartingWith("registrar ").empty());
  // The bare prefix covers "frame-shown" as well as "frame".
  EXPECT_EQ(log_.IndexOf("frame"), -1);
}

TEST_F(Program, FindsItsDataBesideItselfWhateverTheWorkingFolder) {
  ScopedEnvironment close(L"VANTOR_TEST_CLOSE_AFTER_PAINT", L"1");
  TempFolder elsewhere;
  // The working folder is empty, and the engine checks that each path exists. A path relative to
  // the working folder would therefore stop the engine from being created.
  const auto run = RunProgram(ProgramPath(), Quoted(ProgramPath()), elsewhere.path());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0u) << run.output;

  const std::string data = Utf8(StageFolder()) + "\\data\\";
  const std::string expected =
      "engine-create assets=" + data + "vantor_assets icu=" + data + "icudtl.dat module=" + data + "app.so entrypoint=-";
  const auto created = log_.LinesStartingWith("engine-create ");
  ASSERT_EQ(created.size(), 1u);
  // Only the start is compared, because the engine adds the argument count after the entry point.
  // The "-" stands for an entry point that was not set.
  EXPECT_EQ(created[0].substr(0, expected.size()), expected);
}

TEST_F(Program, DoesNotTakeTheDataOfTheWorkingFolder) {
  // A copy of the program without a `data` folder beside it, started in the stage folder, which
  // has one.
  TempFolder copy;
  // The engine library is copied too, so that the program can start and get as far as looking for
  // its data.
  for (const wchar_t* file : {L"vantor.exe", L"vantor_engine.dll"}) {
    ASSERT_TRUE(CopyFileW((StageFolder() + L"\\" + file).c_str(), (copy.path() + L"\\" + file).c_str(), FALSE));
  }
  const std::wstring program = copy.path() + L"\\vantor.exe";
  const auto run = RunProgram(program, Quoted(program), StageFolder());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1u) << run.output;
  const auto failed = log_.LinesStartingWith("engine-create-failed missing=");
  // The engine gives up at the first path it cannot find, so one line is expected however many
  // paths are missing.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find(Utf8(copy.path())), std::string::npos) << failed[0];
  EXPECT_TRUE(log_.LinesStartingWith("controller-create").empty());
}

}  // namespace
}  // namespace vantor::windows
