// How the test engine writes the module's entry arguments to its log, and how the tests expect
// them: the hex of the UTF-8 bytes, "-" for an empty text.
#pragma once

#include <string>

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out.empty() ? "-" : out;
}
