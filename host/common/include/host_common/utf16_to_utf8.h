// Conversion of the system's UTF-16 texts (command-line arguments) to the UTF-8 the
// application module takes.
#pragma once

#include <cstddef>
#include <string>

namespace vantor::host {

// The longest text converted: the system's limit for one command line.
inline constexpr std::size_t kMaxConvertedUtf16Units = 32767;

// The number of units of a zero-terminated text that are converted: up to the terminating
// zero, at most kMaxConvertedUtf16Units; 0 for null.
std::size_t BoundedUtf16Length(const char16_t* text);

// UTF-16 to UTF-8 with the same rules on every platform: null gives the empty text; only the
// first BoundedUtf16Length units count; a text holding an unpaired surrogate (also one that the
// limit cut off from its partner) gives the empty text rather than a half-converted one.
std::string Utf16ToUtf8(const char16_t* text);

// The same for a text of a known length (no terminating zero needed; the limit still applies).
std::string Utf16ToUtf8(const char16_t* text, std::size_t length);

}  // namespace vantor::host
