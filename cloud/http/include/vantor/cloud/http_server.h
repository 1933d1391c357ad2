// The local cloud's HTTP/1.1 side: callable functions (POST /<project>/<region>/<name>),
// sign-in and token refresh on Firebase Authentication's REST paths, and the object paths of
// Cloud Storage for Firebase.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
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

// Decides, from the header `X-Vantor-Tool-Key` alone (before the body is read), whether a
// caller without an ID token may send a body up to `max_body_bytes` rather than
// `max_anonymous_body_bytes`.
using LargeBodyGate = std::function<bool(const std::string& tool_key_header)>;

// The HTTP status of a callable error status (400 for an unknown one).
int HttpStatusOf(std::string_view callable_status);

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: pick a free port
  std::string project_id = "vantor-local";
  std::string region = "me-central1";
  std::string bucket = "vantor-local.appspot.com";
  std::string api_key;  // when not empty, the sign-in paths require ?key= to equal it

  // Bodies, chunked or not, are refused (413) as soon as they pass their limit. A callable's
  // body may be large only for a signed-in caller: an 8 MiB image in Base64 fits.
  size_t max_body_bytes = 16u << 20;
  size_t max_anonymous_body_bytes = 1u << 20;
  size_t max_header_bytes = 16u << 10;
  // The whole header of a new connection's first request must arrive within this time, however
  // slowly it trickles in; a kept-alive connection waits `keep_alive_timeout` for its next
  // request (header included), then closes.
  std::chrono::seconds header_timeout{10};
  std::chrono::seconds keep_alive_timeout{5};
  std::chrono::seconds body_timeout{60};
  std::chrono::seconds write_timeout{60};
  // Connections beyond this many at once are closed as they arrive.
  size_t max_connections = 512;
  size_t io_threads = 2;       // serve the sockets; never block
  size_t worker_threads = 16;  // run the handlers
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
  void RegisterCallable(const std::string& name, CallableHandler handler, LargeBodyGate large_body_gate = {});

  // Binds the port (SO_REUSEADDR, never SO_REUSEPORT: a port in use is refused) without
  // answering yet: connections wait until Start. Returns the bound port; calling it again
  // does nothing. Throws std::runtime_error when the address cannot be bound.
  int Bind();
  // Binds (unless Bind did) and serves on threads of its own; returns the bound port.
  int Start();
  // Closes the port and every open connection; requests already running finish. Safe to call
  // twice.
  void Stop();
  int port() const;
  std::string base_url() const;            // "http://127.0.0.1:<port>"
  std::string functions_base_url() const;  // base_url() + "/<project>/<region>"

  const HttpOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::cloud::http
