// The local cloud's HTTP/1.1 side: callable functions (POST /<project>/<region>/<name>),
// sign-in and token refresh on Firebase Authentication's REST paths, and the object paths of
// Cloud Storage for Firebase.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantor/cloud/tokens.h"

namespace vantor::cloud::files {
class ObjectStore;
}

namespace vantor::cloud::http {

// What a callable handler learns about its call.
struct CallableContext {
  std::string function;               // the function's name
  std::optional<auth::IdToken> auth;  // the verified caller; empty when no token was sent
  std::string peer;                   // "127.0.0.1:port"
};

// Thrown by a handler to answer {"error":{"status","message","details"}} with the HTTP status
// that Firebase's callable protocol gives the code. `status` is upper case with underscores:
// INVALID_ARGUMENT, FAILED_PRECONDITION, NOT_FOUND, ALREADY_EXISTS, PERMISSION_DENIED,
// UNAUTHENTICATED, RESOURCE_EXHAUSTED, ABORTED, UNAVAILABLE, DEADLINE_EXCEEDED, INTERNAL...
class CallableError : public std::runtime_error {
 public:
  CallableError(std::string status, std::string message, nlohmann::json details = nullptr)
      : std::runtime_error(message), status_(std::move(status)), details_(std::move(details)) {}
  const std::string& status() const { return status_; }
  const nlohmann::json& details() const { return details_; }

 private:
  std::string status_;
  nlohmann::json details_;
};

// Returns the `result` (any JSON value) or throws CallableError. Any other exception answers
// INTERNAL without its text. Handlers run on the server's worker threads, several at a time.
using CallableHandler = std::function<nlohmann::json(const nlohmann::json& data, const CallableContext& ctx)>;

// The HTTP status of a callable error status (400 for an unknown one).
int HttpStatusOf(std::string_view callable_status);

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: pick a free port
  std::string project_id = "vantor-local";
  std::string region = "me-central1";
  std::string bucket = "vantor-local.appspot.com";
  std::string api_key;                // when not empty, the sign-in paths require ?key= to equal it
  size_t max_body_bytes = 16u << 20;  // an 8 MiB image in Base64 fits
};

class HttpServer {
 public:
  // `storage` may be null (no storage paths are served then).
  HttpServer(HttpOptions options, std::shared_ptr<auth::TokenService> tokens,
             std::shared_ptr<files::ObjectStore> storage);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Registers (or replaces) the callable `name`, served at /<project>/<region>/<name>. May be
  // called before or after Start, from any thread.
  void RegisterCallable(const std::string& name, CallableHandler handler);

  // Binds and starts serving on a thread of its own; returns the bound port. Throws
  // std::runtime_error when the address cannot be bound.
  int Start();
  void Stop();  // safe to call twice
  int port() const;
  std::string base_url() const;            // "http://127.0.0.1:<port>"
  std::string functions_base_url() const;  // base_url() + "/<project>/<region>"

  const HttpOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::cloud::http
