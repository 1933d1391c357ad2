/*
 * Opens a debug console and turns the UTF-16 command line into UTF-8, argument by argument, so one
 * that cannot be converted does not lose the others.
 */
#include "utils.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "host_common/utf16_to_utf8.h"
#include "vantor/engine.h"

namespace vantor::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts on Windows");

void AttachDebugConsole() {
  // Fails when the process already has a console; the streams then stay untouched.
  if (!AllocConsole()) return;
  if (std::freopen("CONOUT$", "w", stdout) == nullptr) _dup2(_fileno(stdout), 1);
  if (std::freopen("CONOUT$", "w", stderr) == nullptr) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  VantorEngineResyncOutputStreams();
}

std::vector<std::string> CommandLineArgumentsUtf8() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return {};

  std::vector<std::string> arguments;
  // The first argument is the program's path.
  for (int i = 1; i < argc; ++i) arguments.push_back(WideToUtf8(argv[i]));
  // The pointers and texts share one block, so a single free, after the last conversion, releases
  // both.
  LocalFree(argv);
  return arguments;
}

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int length = static_cast<int>(host::BoundedUtf16Length(reinterpret_cast<const char16_t*>(text)));
  // This call only measures. With an explicit length no terminator is counted: "abc" gives 3. Zero
  // means empty or invalid text.
  const int utf8_length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  if (utf8_length == 0) return {};
  std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), utf8_length, nullptr, nullptr) ==
      0) {
    return {};
  }
  return utf8;
}

}  // namespace vantor::windows
