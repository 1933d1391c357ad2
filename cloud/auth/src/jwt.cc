/*
 * Builds and checks compact RS256 tokens: three unpadded base64url segments joined by dots.
 * Signing serialises header and payload, encodes both and signs the encoded text. Verification
 * goes the other way, from cheap size and shape checks through decoding and JSON parsing to the
 * signature check. The key store supplies both the key operations and the key id that ties a token
 * to it.
 */
#include "jwt.h"

#include <sodium.h>

#include <cstring>

#include "vantor/cloud/tokens.h"

namespace vantor::cloud::auth {

namespace {
constexpr size_t kMaxTokenBytes = 16 * 1024;
}

std::string Base64UrlEncode(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The libsodium length macro counts a terminating NUL, so one byte encodes to 2 characters in a
  // 3-byte buffer; the resize below drops the NUL.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  // Given an end pointer, libsodium can succeed after stopping at a foreign character, so "QQ="
  // must be caught here by its unread "=".
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string SignJwt(const KeyStore& keys, const nlohmann::json& payload) {
  nlohmann::json header = {{"alg", "RS256"}, {"kid", keys.key_id()}, {"typ", "JWT"}};
  std::string input = Base64UrlEncode(header.dump()) + "." + Base64UrlEncode(payload.dump());
  return input + "." + Base64UrlEncode(keys.SignRs256(input));
}

// On failure why receives the reason, so it must not be null; on success it is left untouched. No
// payload claim, such as expiry, is examined here.
std::optional<DecodedJwt> VerifyJwt(const KeyStore& keys, std::string_view token, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<DecodedJwt> {
    *why = reason;
    return std::nullopt;
  };
  if (token.empty()) return fail("empty token");
  if (token.size() > kMaxTokenBytes) return fail("token too long");
  size_t d1 = token.find('.');
  if (d1 == std::string_view::npos) return fail("not a JWT");
  size_t d2 = token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
    return fail("not a JWT");
  auto header_raw = Base64UrlDecode(token.substr(0, d1));
  auto payload_raw = Base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1));
  auto sig = Base64UrlDecode(token.substr(d2 + 1));
  if (!header_raw || !payload_raw || !sig || sig->empty()) return fail("bad encoding");
  DecodedJwt out;
  // With exceptions off, malformed input yields a discarded value, which fails the is_object test
  // below.
  out.header = nlohmann::json::parse(*header_raw, nullptr, false);
  out.payload = nlohmann::json::parse(*payload_raw, nullptr, false);
  if (!out.header.is_object() || !out.payload.is_object()) return fail("bad JSON");
  // The algorithm is fixed: "none", HS256 with the public key and the like are refused.
  auto alg = out.header.find("alg");
  if (alg == out.header.end() || *alg != "RS256") return fail("wrong algorithm");
  auto kid = out.header.find("kid");
  // The type test must come first because get throws on a non-string.
  if (kid == out.header.end() || !kid->is_string() || kid->get<std::string>() != keys.key_id())
    return fail("unknown key");
  // The signature covers the encoded text as received, since re-serialised JSON could differ in
  // bytes.
  if (!keys.VerifyRs256(token.substr(0, d2), *sig)) return fail("bad signature");
  return out;
}

}  // namespace vantor::cloud::auth
