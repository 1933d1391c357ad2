// Helpers of the host's tests under Wine: the engine's log, environment settings for the test
// engine, message pumping and running the real program.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantor::windows::testing {

// The folder of the test program, where vantor.exe, the engine library and `data` are staged.
std::wstring StageFolder();

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// A new empty file in the temporary folder; removed when the object goes.
class TempFile {
 public:
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::wstring& path() const { return path_; }
  std::string Read() const;

 private:
  std::wstring path_;
};

// A new empty folder in the temporary folder; removed (with its files) when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Sets an environment variable for the scope (inherited by programs started meanwhile).
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const std::wstring& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

// The test engine's log of this process, in a fresh file for each test.
class EngineLog {
 public:
  EngineLog();
  std::vector<std::string> Lines() const;
  // The lines that start with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
  // Index of the first line that starts with `prefix`; -1 when there is none.
  int IndexOf(const std::string& prefix) const;
  const std::wstring& path() const { return file_.path(); }

 private:
  TempFile file_;
  ScopedEnvironment variable_;
};

// Dispatches this thread's messages until `done` holds or `timeout_ms` have passed; returns
// whether `done` held.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeout_ms);

struct ProgramRun {
  DWORD exit_code = 0;
  bool timed_out = false;
  std::string output;  // standard output and error
};

// Runs `program` with the given command line (which begins with the program's own path, as the
// system's own command lines do) in `working_folder`, and waits for it to end.
ProgramRun RunProgram(const std::wstring& program, const std::wstring& command_line,
                      const std::wstring& working_folder, DWORD timeout_ms = 30000);

// Sets or removes AppsUseLightTheme under the current user's Personalize key.
void SetAppsUseLightThemeDword(DWORD value);
void SetAppsUseLightThemeString(const std::wstring& value);
void RemoveAppsUseLightTheme();

}  // namespace vantor::windows::testing
