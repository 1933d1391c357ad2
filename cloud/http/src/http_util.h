// Small helpers of the HTTP side: header and URL parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::cloud::http {

// The token of "Bearer <token>" (and of "Firebase <token>", as the storage client sends it,
// when allowed); the empty text for anything else.
std::string BearerToken(std::string_view header, bool allow_firebase);

// Decodes %XX escapes once. nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> PercentDecode(std::string_view text);

// application/x-www-form-urlencoded pairs ("+" is a space).
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body);

}  // namespace vantor::cloud::http
