#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "host_common/utf16_to_utf8.h"
#include "test_support.h"
#include "utils.h"

namespace vantor::windows {
namespace {

using testing::EngineLog;
using testing::RunProgram;
using testing::ScopedEnvironment;
using testing::StageFolder;

struct WideCase {
  const char* name;
  std::wstring text;
  std::string expected;
};

TEST(WideToUtf8, ConvertsOrGivesEmptyText) {
  std::wstring cut(host::kMaxConvertedUtf16Units - 1, L'z');
  cut += L"\U0001F48A";  // the pair straddles the limit
  std::wstring pair_at_limit(host::kMaxConvertedUtf16Units - 2, L'z');
  pair_at_limit += L"\U0001F48A";

  const std::vector<WideCase> cases = {
      {"empty", L"", ""},
      {"ascii", L"--flag=1", "--flag=1"},
      {"arabic", L"صيدلية", "\xD8\xB5\xD9\x8A\xD8\xAF\xD9\x84\xD9\x8A\xD8\xA9"},
      {"surrogate pair", L"a\U0001F48Ab", "a\xF0\x9F\x92\x8A" "b"},
      {"unpaired high surrogate", std::wstring(L"ab") + wchar_t(0xD83D), ""},
      {"unpaired low surrogate", std::wstring(L"a") + wchar_t(0xDC8A) + L"b", ""},
      {"longer than the limit", std::wstring(host::kMaxConvertedUtf16Units + 10, L'x'),
       std::string(host::kMaxConvertedUtf16Units, 'x')},
      {"exactly the limit", std::wstring(host::kMaxConvertedUtf16Units, L'y'),
       std::string(host::kMaxConvertedUtf16Units, 'y')},
      {"pair cut by the limit", cut, ""},
      {"pair ending at the limit", pair_at_limit,
       std::string(host::kMaxConvertedUtf16Units - 2, 'z') + "\xF0\x9F\x92\x8A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string converted = WideToUtf8(c.text.c_str());
    EXPECT_EQ(converted, c.expected);
    // The system's conversion and the portable one of the Linux host agree.
    EXPECT_EQ(converted, host::Utf16ToUtf8(reinterpret_cast<const char16_t*>(c.text.c_str())));
  }
}

TEST(WideToUtf8, NullGivesEmptyText) { EXPECT_EQ(WideToUtf8(nullptr), ""); }

TEST(WideToUtf8, StopsAtTheTerminatingZero) {
  const wchar_t text[] = {L'a', L'b', L'\0', L'c', L'\0'};
  EXPECT_EQ(WideToUtf8(text), "ab");
}

// The module's entry arguments as the test engine wrote them (hex of the UTF-8 bytes, "-" for
// an empty text).
std::vector<std::string> EntryArguments(const EngineLog& log) {
  std::vector<std::string> arguments;
  for (const std::string& line : log.LinesStartingWith("arg ")) arguments.push_back(line.substr(line.find(' ', 4) + 1));
  return arguments;
}

TEST(CommandLineArguments, ReachTheModuleAsUtf8InOrder) {
  const std::wstring program = StageFolder() + L"\\vantor.exe";
  struct Case {
    const char* name;
    std::wstring arguments;  // the command line after the program path
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"none", L"", {}},
      {"plain, quoted, empty and non-ASCII",
       L"--first \"two words\" \"\" صيدلية \U0001F48A",
       {"--first", "two words", "", "\xD8\xB5\xD9\x8A\xD8\xAF\xD9\x84\xD9\x8A\xD8\xA9", "\xF0\x9F\x92\x8A"}},
      {"unpaired surrogate becomes an empty argument in its place",
       std::wstring(L"before x") + wchar_t(0xD800) + L"y after",
       {"before", "", "after"}},
      {"backslashes and escaped quotes", L"C:\\data\\ \"say \\\"hi\\\"\"", {"C:\\data\\", "say \"hi\""}},
  };
  ScopedEnvironment close(L"VANTOR_TEST_CLOSE_AFTER_PAINT", L"1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineLog log;
    const auto run = RunProgram(program, L"\"" + program + L"\" " + c.arguments, StageFolder());
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    const auto created = log.LinesStartingWith("engine-create ");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].find(" argc=" + std::to_string(c.expected.size())), std::string::npos) << created[0];
    std::vector<std::string> expected_hex;
    for (const std::string& argument : c.expected) expected_hex.push_back(Hex(argument));
    EXPECT_EQ(EntryArguments(log), expected_hex);
  }
}

}  // namespace
}  // namespace vantor::windows
