// Console attachment for debugging and conversion of the command line to UTF-8.
#pragma once

#include <string>
#include <vector>

namespace vantor::windows {

// Creates a console for the process and binds standard output and error to it.
void AttachDebugConsole();

// The process's command-line arguments after the program path, as UTF-8; an argument that
// cannot be converted is kept as the empty text. Empty when the command line cannot be split.
std::vector<std::string> CommandLineArgumentsUtf8();

// Converts one UTF-16 text to UTF-8: null gives the empty text; at most the first 32,767 units
// count (or the text up to its terminating zero); a text with an invalid character, such as an
// unpaired surrogate, gives the empty text.
std::string WideToUtf8(const wchar_t* text);

}  // namespace vantor::windows
