// Compact JWTs (RS256) and Base64url, as the tokens of the local cloud use them.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantor::cloud::auth {

class KeyStore;

std::string Base64UrlEncode(std::string_view bytes);
// Strict: unpadded URL-safe alphabet only; nullopt otherwise.
std::optional<std::string> Base64UrlDecode(std::string_view text);

std::string HexEncode(std::string_view bytes);

// Signs header.payload with the key; the header gets alg RS256, typ JWT and the key's kid.
std::string SignJwt(const KeyStore& keys, const nlohmann::json& payload);

struct DecodedJwt {
  nlohmann::json header;
  nlohmann::json payload;
};

// Splits, decodes and checks the signature: alg must be RS256 and kid this key's. Returns the
// decoded parts, or nullopt with `why` set.
std::optional<DecodedJwt> VerifyJwt(const KeyStore& keys, std::string_view token, std::string* why);

}  // namespace vantor::cloud::auth
