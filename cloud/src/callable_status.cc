#include "vantor/cloud/callable_status.h"

#include <map>

namespace vantor::cloud {

int CallableHttpStatus(std::string_view status, int fallback) {
  static const std::map<std::string_view, int> kCodes = {
      {"OK", 200},
      {"CANCELLED", 499},
      {"UNKNOWN", 500},
      {"INVALID_ARGUMENT", 400},
      {"DEADLINE_EXCEEDED", 504},
      {"NOT_FOUND", 404},
      {"ALREADY_EXISTS", 409},
      {"PERMISSION_DENIED", 403},
      {"UNAUTHENTICATED", 401},
      {"RESOURCE_EXHAUSTED", 429},
      {"FAILED_PRECONDITION", 400},
      {"ABORTED", 409},
      {"OUT_OF_RANGE", 400},
      {"UNIMPLEMENTED", 501},
      {"INTERNAL", 500},
      {"UNAVAILABLE", 503},
      {"DATA_LOSS", 500},
  };
  const auto it = kCodes.find(status);
  return it == kCodes.end() ? fallback : it->second;
}

}  // namespace vantor::cloud
