/*
 * Turns UTF-16 into UTF-8 in one pass, joining each surrogate pair into one code point before
 * encoding it in one to four bytes. The overload without a length measures the text first and
 * hands over to the other, which does all the conversion.
 */
#include "host_common/utf16_to_utf8.h"

#include <cstdint>

namespace vantor::host {

std::size_t BoundedUtf16Length(const char16_t* text) {
  if (text == nullptr) return 0;
  std::size_t length = 0;
  while (length < kMaxConvertedUtf16Units && text[length] != u'\0') ++length;
  return length;
}

std::string Utf16ToUtf8(const char16_t* text) { return Utf16ToUtf8(text, BoundedUtf16Length(text)); }

std::string Utf16ToUtf8(const char16_t* text, std::size_t length) {
  if (text == nullptr) return {};
  if (length > kMaxConvertedUtf16Units) length = kMaxConvertedUtf16Units;

  std::string out;
  // Three bytes per unit is the worst case, as a pair takes two units but gives only four bytes,
  // so the appends never reallocate.
  out.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= length) return {};
      const std::uint32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return {};
      // For example 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return {};
    }

    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace vantor::host
