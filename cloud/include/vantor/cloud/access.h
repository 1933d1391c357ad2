// The seam for identity and access rules: every call passes through one hook with the
// caller's `authorization` metadata. Writes are checked under the database's lock together
// with the commit, and every delivery of a live target is checked again as it goes out.
#pragma once

#include <google/firestore/v1/document.pb.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::cloud {

// Stored documents as they stand at the moment of a check.
class DocumentReader {
 public:
  virtual ~DocumentReader() = default;
  // The document under its full resource name, or nullopt when it does not exist.
  virtual std::optional<google::firestore::v1::Document> Get(const std::string& full_name) = 0;
};

struct CallInfo {
  std::string_view method;    // "Commit", "Listen", ...
  std::string authorization;  // the metadata value as sent ("Bearer <token>"), or empty
  std::string peer;           // the client's address
  // The request (for streams: each request message in turn); null when the call opens.
  const google::protobuf::Message* request = nullptr;
  // Where the check reads stored documents. The database sets it when it checks a write or a
  // listen delivery under its own lock, so that what is checked is what is written or sent;
  // null: the hook reads on its own.
  DocumentReader* documents = nullptr;
};

class AccessHook {
 public:
  virtual ~AccessHook() = default;
  // OK lets the call (or the stream message) through; any other status is returned to the
  // client as it is (UNAUTHENTICATED, PERMISSION_DENIED, ...).
  virtual grpc::Status Check(const CallInfo& call) = 0;

  // Who the caller is, for limits per caller (open transactions): without identities, its
  // address ("ipv4:127.0.0.1:5000" counts as "ipv4:127.0.0.1").
  virtual std::string Principal(const CallInfo& call) {
    const auto colon = call.peer.rfind(':');
    return colon == std::string::npos ? call.peer : call.peer.substr(0, colon);
  }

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
