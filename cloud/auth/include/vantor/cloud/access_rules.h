// The document database's access rules: every gRPC call must carry a valid ID token
// (`authorization: Bearer <token>`), and a signed-in pharmacy reads and writes only what the
// program reads and writes: its own profile's delivery offer and image fields, the requests of
// its governorate's feed, the orders its patients selected it for, its own order events, the
// consultations of its governorate and its own, and the public statistics. Everything else is
// denied. The tables are in access_rules.cc.
#pragma once

#include <google/firestore/v1/firestore.pb.h>

#include <memory>
#include <optional>
#include <string>

#include "vantor/cloud/access.h"
#include "vantor/cloud/tokens.h"

namespace vantor::cloud {
class Server;
}

namespace vantor::cloud::rules {

// Where the rules read the stored state of a document when the call brings no reader of its
// own (the server's own in-process access).
using DocumentSource = DocumentReader;

// Reads through Server::GetDocument (never through the access hook).
std::shared_ptr<DocumentSource> ServerDocuments(Server* server);

class PharmacyAccessRules final : public AccessHook {
 public:
  PharmacyAccessRules(std::shared_ptr<auth::TokenService> tokens, std::shared_ptr<DocumentSource> documents,
                      std::string project_id);
  grpc::Status Check(const CallInfo& call) override;
  // The signed-in account.
  std::string Principal(const CallInfo& call) override;
  // The expiry of the caller's ID token.
  std::optional<int64_t> ValidUntil(const CallInfo& call) override;

 private:
  std::optional<auth::IdToken> Verify(const CallInfo& call) const;

  std::shared_ptr<auth::TokenService> tokens_;
  std::shared_ptr<DocumentSource> documents_;
  std::string project_id_;
};

}  // namespace vantor::cloud::rules
