// The seam for identity and access rules: every call passes through one hook with the
// caller's `authorization` metadata. Until ID tokens and rules arrive, everything is allowed.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::cloud {

struct CallInfo {
  std::string_view method;     // "Commit", "Listen", ...
  std::string authorization;   // the metadata value as sent ("Bearer <token>"), or empty
  std::string peer;            // the client's address
  // The request (for streams: each request message in turn); null when the call opens.
  const google::protobuf::Message* request = nullptr;
};

class AccessHook {
 public:
  virtual ~AccessHook() = default;
  // OK lets the call (or the stream message) through; any other status is returned to the
  // client as it is (UNAUTHENTICATED, PERMISSION_DENIED, ...).
  virtual grpc::Status Check(const CallInfo& call) = 0;

  // When the caller's authority ends (seconds since the epoch): a stream that outlives it stops
  // delivering. Nothing: it does not end.
  virtual std::optional<int64_t> ValidUntil(const CallInfo& call) {
    (void)call;
    return std::nullopt;
  }
};

class AllowAll final : public AccessHook {
 public:
  grpc::Status Check(const CallInfo&) override { return grpc::Status::OK; }
};

}  // namespace vantor::cloud
