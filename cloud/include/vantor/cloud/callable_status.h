// The HTTP status that Firebase's callable protocol answers with for each error status name
// (INVALID_ARGUMENT → 400, NOT_FOUND → 404, ...), shared by the HTTP server and the functions.
#pragma once

#include <string_view>

namespace vantor::cloud {

// `fallback` for a name that is not a status.
int CallableHttpStatus(std::string_view status, int fallback);

}  // namespace vantor::cloud
