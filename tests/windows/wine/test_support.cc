/*
 * Gives the tests temporary files and folders, environment variables that are put back afterwards,
 * a reader for the test engine's log, a message pump and a way to run a program and capture its
 * output. EngineLog joins several of these: it points VANTOR_TEST_LOG at its own temporary file,
 * the engine appends there, and each query reads the file again. Programs started by RunProgram
 * inherit the environment of the moment, so a ScopedEnvironment must exist before the start. The
 * theme functions change the current user's registry, and nothing here restores it.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_project.h"

namespace vantor::windows::testing {

namespace {
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
}

std::wstring StageFolder() { return ProgramFolder(); }

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call measures and the second fills. The length is passed explicitly, so no
  // terminating zero is counted, but a length of 0 is an error to the API, hence the early return
  // for empty text.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

TempFile::TempFile() {
  wchar_t folder[MAX_PATH];
  wchar_t file[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  // With 0 as the number, Windows picks a unique name and creates an empty file to reserve it, so
  // Read gives an empty string until something is written.
  GetTempFileNameW(folder, L"vnt", 0, file);
  path_ = file;
}

TempFile::~TempFile() { DeleteFileW(path_.c_str()); }

std::string TempFile::Read() const {
  // Binary mode keeps line ends as they were written. A file that cannot be opened reads as empty
  // text.
  std::ifstream in(path_.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TempFolder::TempFolder() {
  // Borrows a unique name: the file itself is deleted when the constructor returns, and the folder
  // with ".d" added to that name remains.
  TempFile name;
  path_ = name.path() + L".d";
  CreateDirectoryW(path_.c_str(), nullptr);
}

// Deletes the files directly inside and then the folder. It does not go into subfolders, and
// RemoveDirectoryW removes only an empty folder, so tests should keep the contents flat.
TempFolder::~TempFolder() {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((path_ + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(find, &entry));
    // An open search handle can keep the folder in use, so it is closed before the removal.
    FindClose(find);
  }
  RemoveDirectoryW(path_.c_str());
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
  wchar_t buffer[2048];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 2048);
  // A length of 0 means unset or empty, and 2048 or more is the size needed rather than text
  // copied. In both cases previous_ stays empty and the destructor removes the variable.
  if (length > 0 && length < 2048) previous_ = std::wstring(buffer, length);
  SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  // A null value deletes the variable. Two scopes for the same name must end in reverse order, or
  // the older value is not the one left behind.
  SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

// Members are initialised in the order of their declaration, so the class must declare file_
// before variable_, which uses its path.
EngineLog::EngineLog() : variable_(L"VANTOR_TEST_LOG", file_.path()) {}

std::vector<std::string> EngineLog::Lines() const {
  std::vector<std::string> lines;
  std::istringstream text(file_.Read());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> EngineLog::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> matching;
  for (const std::string& line : Lines()) {
    if (line.rfind(prefix, 0) == 0) matching.push_back(line);
  }
  return matching;
}

// Gives the position of the first line with this prefix, or -1. The engine only appends, so
// positions from separate calls can be compared to tell which event came first.
int EngineLog::IndexOf(const std::string& prefix) const {
  const std::vector<std::string> lines = Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Tests the condition before looking at the time, so a timeout of 0 still checks it once.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // Waits 20 ms at most, so a condition that changes without a message is still noticed. With 5
    // ms left it waits 5; the check above keeps the unsigned subtraction from wrapping.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20)),
                              QS_ALLINPUT);
    MSG message;
    // Empties the queue, because the wait above does not wake for messages that an earlier call
    // has already seen.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

ProgramRun RunProgram(const std::wstring& program, const std::wstring& command_line,
                      const std::wstring& working_folder, DWORD timeout_ms) {
  ProgramRun run;
  TempFile output;
  // The child gets the output handle only if the handle is inheritable and CreateProcessW is told
  // to pass handles on.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output_handle = CreateFileW(output.path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output_handle, INVALID_HANDLE_VALUE);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output_handle;
  // Both streams share one handle and so one file position, which stops them overwriting each
  // other.
  startup.hStdError = output_handle;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring mutable_command_line = command_line;
  const BOOL started = CreateProcessW(program.c_str(), mutable_command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, working_folder.c_str(), &startup, &process);
  CloseHandle(output_handle);
  if (!started) {
    ADD_FAILURE() << "cannot start " << Utf8(program) << ": error " << GetLastError();
    run.exit_code = static_cast<DWORD>(-1);
    return run;
  }
  if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) {
    run.timed_out = true;
    TerminateProcess(process.hProcess, 99);
    // Termination is asynchronous. Waiting for it lets the exit code read below be the 99 given
    // above rather than "still active".
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.output = output.Read();
  return run;
}

void SetAppsUseLightThemeDword(DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", REG_DWORD, &value,
                            sizeof(value)),
            ERROR_SUCCESS);
}

void SetAppsUseLightThemeString(const std::wstring& value) {
  // The size is in bytes and includes the terminating zero: three characters take (3 + 1) * 2 = 8.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void RemoveAppsUseLightTheme() {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme");
  // A value that is already absent counts as success, so this can be called in either state.
  ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

}  // namespace vantor::windows::testing
