// A function's refusal, carried as an exception inside the functions and turned into the
// callable error at the edge.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace vantor::cloud::functions {

struct FnError : std::runtime_error {
  FnError(std::string status_, std::string message, nlohmann::json details_ = nullptr)
      : std::runtime_error(message), status(std::move(status_)), details(std::move(details_)) {}
  std::string status;
  nlohmann::json details;
};

[[noreturn]] inline void Fail(const char* status, const std::string& message,
                              nlohmann::json details = nullptr) {
  throw FnError(status, message, std::move(details));
}
[[noreturn]] inline void InvalidArgument(const std::string& message) { Fail("INVALID_ARGUMENT", message); }
[[noreturn]] inline void Internal() { Fail("INTERNAL", "Internal error."); }

}  // namespace vantor::cloud::functions
