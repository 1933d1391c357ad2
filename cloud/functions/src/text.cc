/*
 * Checks and reshapes the texts, numbers, identifiers and image bytes that come with a call.
 * Decode turns UTF-8 into code points and refuses malformed input, Encode writes them back, and
 * trimming, length counting and name folding build on them. Two foldings reduce names to
 * comparison keys: a broad one using ICU and a narrower one that phone normalisation also uses.
 * Args wraps the call's JSON, and its typed getters raise InvalidArgument naming the key, so code
 * after a getter can rely on type and range. The free functions report bad input through their
 * return value instead.
 */
#include "text.h"

#include <sodium.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "errors.h"
#include "vantor/cloud/functions.h"

namespace vantor::cloud::functions {

namespace {

// Decodes UTF-8 into code points; false on malformed input.
bool Decode(const std::string& s, std::vector<char32_t>* out) {
  // `out` may be null when only validity matters. After a failure it can already hold the code
  // points read before the bad byte.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    // The lead byte gives the sequence length and the top bits; each further byte adds six. For C3
    // A9, cp starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    // Catches a sequence cut off at the end of the text before the loop reads past it.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by n. C0 AF would decode to 0x2F, below
    // 0x80, and is refused; otherwise "/" would have a second spelling that byte searches miss.
    // The next line also refuses surrogates and values beyond Unicode.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (out) out->push_back(cp);
    i += n;
  }
  return true;
}

// Does no range check: callers pass code points that came from Decode or from ICU's normalised
// text.
void Encode(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

}  // namespace

// npos marks malformed UTF-8 and is larger than any limit, so test for it before comparing the
// length.
size_t CodePoints(const std::string& s) {
  std::vector<char32_t> cps;
  if (!Decode(s, &cps)) return std::string::npos;
  return cps.size();
}

// Malformed text comes back unchanged, which lets a later CodePoints call report it.
std::string Trim(const std::string& s) {
  std::vector<char32_t> cps;
  if (!Decode(s, &cps)) return s;
  size_t b = 0, e = cps.size();
  while (b < e && IsSpace(cps[b])) ++b;
  while (e > b && IsSpace(cps[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) Encode(cps[i], &out);
  return out;
}

// Testing bytes is enough for these ASCII controls, since all bytes of a multi-byte UTF-8
// character are 0x80 or higher.
bool HasControlChars(const std::string& s, bool allow_newlines) {
  for (unsigned char c : s) {
    if (c == 0x7F) return true;
    if (c < 0x20 && !(allow_newlines && (c == '\n' || c == '\r' || c == '\t'))) return true;
  }
  return false;
}

namespace {

bool IsSeparator(char32_t c) {
  return IsSpace(c) || c == '-' || c == '_' || c == 0x060C || c == ',' || c == '.' || c == '/' || c == '\\';
}

// Maps Arabic-Indic and Persian digits to ASCII: U+0663 and U+06F3 both become "3".
char32_t FoldDigit(char32_t c) {
  if (c >= 0x0660 && c <= 0x0669) return '0' + (c - 0x0660);
  if (c >= 0x06F0 && c <= 0x06F9) return '0' + (c - 0x06F0);
  return c;
}

// Arabic diacritics (harakat, shadda, sukun, superscript alef, Quranic marks): they change
// how a name looks only slightly, never which pharmacy it names.
bool IsArabicMark(char32_t c) {
  // The gaps at U+06DD, U+06DE and U+06E9 are standalone signs, not marks placed on a letter.
  return (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||
         (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E8) || (c >= 0x06EA && c <= 0x06ED);
}

// The result serves as a comparison key, not as display text. Changing a mapping changes the keys
// names produce, so identities stored under earlier keys would stop matching.
char32_t FoldArabicLetter(char32_t c) {
  switch (c) {
    case 0x0622:
    case 0x0623:
    case 0x0625:
    case 0x0671:
    case 0x0672:
    case 0x0673:
      return 0x0627;  // alef forms -> alef
    case 0x0649:
    case 0x06CC:
    case 0x06D0:
    case 0x06D2:
      return 0x064A;  // alef maksura, Persian yeh, yeh barree -> yeh
    case 0x06A9:
    case 0x06AA:
      return 0x0643;  // keheh -> kaf
    case 0x0629:
    case 0x06C0:
    case 0x06C1:
    case 0x06C3:
    case 0x06D5:
      return 0x0647;  // teh marbuta, heh goal, ae -> heh
    default:
      return c;
  }
}

}  // namespace

// Reduces a name to its key: "Al-Noor ٣" becomes "alnoor3". Malformed text and names made only of
// separators or marks give an empty string, which identifies nobody.
std::string NormalizeIdentityText(const std::string& text) {
  // Must come first, because fromUTF8 replaces malformed bytes with U+FFFD and different broken
  // names could then share a key.
  if (!Decode(text, nullptr)) return {};
  UErrorCode status = U_ZERO_ERROR;
  // NFKC with case folding; it also drops the default-ignorable characters (zero-width
  // spaces and joiners, bidirectional controls, soft hyphens).
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString folded = nfkc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return {};
  std::string out;
  // The step is inside the loop because a code point takes one or two UTF-16 units.
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    // Some format characters, such as U+06DD, are not default-ignorable and survive the
    // normalisation, as do controls such as tab.
    if (u_charType(c) == U_FORMAT_CHAR || u_charType(c) == U_CONTROL_CHAR) continue;
    if (c == 0x0640 || IsArabicMark(static_cast<char32_t>(c))) continue;  // tatweel, diacritics
    const char32_t f = FoldArabicLetter(FoldDigit(static_cast<char32_t>(c)));
    // Testing after the normalisation also drops compatibility forms, for example the fullwidth
    // hyphen U+FF0D, which has become "-" by now.
    if (IsSeparator(f)) continue;
    Encode(f, &out);
  }
  return out;
}

// Lower-cases ASCII letters only and keeps diacritics, tatweel and zero-width characters. Its
// output must stay the same, since identities stored before the broader folding are found by it.
std::string LegacyIdentityText(const std::string& text) {
  std::vector<char32_t> cps;
  if (!Decode(text, &cps)) return {};
  std::string out;
  for (char32_t c : cps) {
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    c = FoldDigit(c);
    if (c == 0x0623 || c == 0x0625 || c == 0x0622) c = 0x0627;  // أ إ آ -> ا
    if (c == 0x0649) c = 0x064A;                                // ى -> ي
    if (c == 0x0629) c = 0x0647;                                // ة -> ه
    if (IsSeparator(c)) continue;
    Encode(c, &out);
  }
  return out;
}

// Malformed text answers false, so this does not replace a UTF-8 check.
bool HasFormatCharacters(const std::string& text) {
  std::vector<char32_t> cps;
  if (!Decode(text, &cps)) return false;
  for (char32_t c : cps)
    if (u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR) return true;
  return false;
}

// Brings local and international spellings to one form: "+964 770 000 0000" and "00964 770 000
// 0000" both become "07700000000". Text without digits gives an empty string.
std::string NormalizePhoneIdentity(const std::string& text) {
  std::string digits;
  for (char c : LegacyIdentityText(text))
    if (c >= '0' && c <= '9') digits.push_back(c);
  // Stripping "00" first leaves "964" at the front for the next line to turn into "0".
  if (digits.rfind("00964", 0) == 0) digits.erase(0, 2);
  if (digits.rfind("964", 0) == 0) digits.replace(0, 3, "0");
  return digits;
}

const std::vector<std::string>& Governorates() {
  static const std::vector<std::string> kNames = {
      "بغداد", "واسط",  "البصرة",     "ذي قار",  "بابل",  "النجف", "كربلاء", "الديوانية",  "المثنى",
      "ميسان", "ديالى", "صلاح الدين", "الأنبار", "نينوى", "كركوك", "أربيل",  "السليمانية", "دهوك"};
  return kNames;
}

// Compares exact bytes without folding, so a name spelled with a different alef does not match.
bool IsGovernorate(const std::string& s) {
  for (const auto& g : Governorates())
    if (g == s) return true;
  return false;
}

bool IsDocumentId(const std::string& s) {
  if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
  if (s.find('/') != std::string::npos || HasControlChars(s, false)) return false;
  // Firestore reserves ids of the form __x__. The length test keeps the two pairs from
  // overlapping: "___" passes and "____" does not.
  if (s.size() >= 4 && s.rfind("__", 0) == 0 && s.compare(s.size() - 2, 2, "__") == 0) return false;
  return CodePoints(s) != std::string::npos;
}

// "dev_" plus 64 lower-case hex digits makes 68. Upper case is refused, so an id has a single
// spelling.
bool IsDeviceId(const std::string& s) {
  if (s.size() != 68 || s.rfind("dev_", 0) != 0) return false;
  for (size_t i = 4; i < s.size(); ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  return true;
}

bool IsSafeObjectPath(const std::string& s) {
  if (s.empty() || s.size() > 1024 || s.front() == '/' || s.find('\\') != std::string::npos) return false;
  if (HasControlChars(s, false) || CodePoints(s) == std::string::npos) return false;
  // Compares whole segments: "a/../b", "a//b" and "a/b/" are refused, the last two for an empty
  // segment, while "a..b" passes.
  size_t start = 0;
  while (true) {
    auto slash = s.find('/', start);
    std::string seg = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

Args::Args(const nlohmann::json& data) : data_(data) {
  if (!data_.is_object()) InvalidArgument("The call's data must be an object.");
}

// A missing key yields a shared null, so the typed getters treat it like an explicit null. It is
// static because a reference is returned.
const nlohmann::json& Args::Get(const char* key) const {
  static const nlohmann::json kNull;
  auto it = data_.find(key);
  return it == data_.end() ? kNull : *it;
}

bool Args::Has(const char* key) const { return data_.contains(key) && !data_.at(key).is_null(); }

// `min` and `max` count code points after trimming, not bytes.
std::string Args::Text(const char* key, size_t min, size_t max, bool allow_newlines) const {
  const auto& v = Get(key);
  if (!v.is_string()) InvalidArgument(std::string("`") + key + "` must be a text.");
  std::string raw = v.get<std::string>();
  // A cheap bound before decoding: a code point takes at most 4 bytes, and 64 more leave room for
  // surrounding spaces. With max 10, more than 104 bytes are refused.
  if (raw.size() > max * 4 + 64) InvalidArgument(std::string("`") + key + "` is too long.");
  std::string t = Trim(raw);
  size_t n = CodePoints(t);
  if (n == std::string::npos) InvalidArgument(std::string("`") + key + "` is not valid UTF-8.");
  if (n < min) InvalidArgument(std::string("`") + key + "` is too short.");
  if (n > max) InvalidArgument(std::string("`") + key + "` is too long.");
  if (HasControlChars(t, allow_newlines))
    InvalidArgument(std::string("`") + key + "` holds control characters.");
  return t;
}

bool Args::Bool(const char* key) const {
  const auto& v = Get(key);
  if (!v.is_boolean()) InvalidArgument(std::string("`") + key + "` must be true or false.");
  return v.get<bool>();
}

int64_t Args::Int(const char* key, int64_t min, int64_t max) const {
  auto v = OptionalInt(key, min, max);
  if (!v) InvalidArgument(std::string("`") + key + "` must be a whole number.");
  return *v;
}

// Absent and null give nullopt, while a wrong type or range still raises. 3.0 is accepted as 3 and
// 3.5 is refused.
std::optional<int64_t> Args::OptionalInt(const char* key, int64_t min, int64_t max) const {
  const auto& v = Get(key);
  if (v.is_null()) return std::nullopt;
  int64_t n;
  if (v.is_number_integer()) {
    // Beyond INT64_MAX the conversion would wrap to a negative number that might fall within the
    // range.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      InvalidArgument(std::string("`") + key + "` is out of range.");
    n = v.get<int64_t>();
  } else if (v.is_number_float() && std::isfinite(v.get<double>()) &&
             std::floor(v.get<double>()) == v.get<double>() && std::fabs(v.get<double>()) < 9e15) {
    // The 9e15 bound lies just under 2^53, where a double still holds every whole number exactly,
    // so the cast loses nothing.
    n = static_cast<int64_t>(v.get<double>());
  } else {
    InvalidArgument(std::string("`") + key + "` must be a whole number.");
  }
  if (n < min || n > max) InvalidArgument(std::string("`") + key + "` is out of range.");
  return n;
}

double Args::Number(const char* key, double min, double max) const {
  const auto& v = Get(key);
  if (!v.is_number()) InvalidArgument(std::string("`") + key + "` must be a number.");
  double d = v.get<double>();
  // NaN fails both comparisons, so the range test alone would let it through.
  if (!std::isfinite(d) || d < min || d > max) InvalidArgument(std::string("`") + key + "` is out of range.");
  return d;
}

const nlohmann::json& Args::Object(const char* key) const {
  const auto& v = Get(key);
  if (!v.is_object()) InvalidArgument(std::string("`") + key + "` must be an object.");
  return v;
}

std::optional<std::string> DecodeBase64(const std::string& text, size_t max_bytes) {
  // Bounds the size before allocating. Padding can make the estimate up to two bytes too high, so
  // the slack of 3 admits borderline texts and the exact check follows after decoding.
  if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > max_bytes + 3) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium can succeed after stopping early, so `end` must also
  // reach the end of the text. No characters are skipped, which refuses line breaks.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  // Cuts the bytes that padding left unused: "QQ==" reserves 3 and decodes to 1.
  out.resize(len);
  if (out.size() > max_bytes) return std::nullopt;
  return out;
}

// Judges by the leading signature alone and does not parse the image; an empty result means none
// of the three types.
std::string SniffImageType(const std::string& b) {
  auto starts = [&](std::initializer_list<unsigned char> sig, size_t at = 0) {
    if (b.size() < at + sig.size()) return false;
    size_t i = at;
    for (unsigned char c : sig)
      if (static_cast<unsigned char>(b[i++]) != c) return false;
    return true;
  };
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  // Bytes 4 to 7 hold the RIFF size, which varies from file to file, so they are skipped.
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return "image/webp";
  return {};
}

// Any type other than PNG and WebP gets ".jpg", so pass a type that SniffImageType has recognised.
std::string ExtensionFor(const std::string& content_type) {
  if (content_type == "image/png") return ".png";
  if (content_type == "image/webp") return ".webp";
  return ".jpg";
}

// Cuts to whole milliseconds: 1,500 ms after the epoch gives "1970-01-01T00:00:01.500Z". The fixed
// widths make four-digit years sort as text in time order.
std::string IsoUtc(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace vantor::cloud::functions
