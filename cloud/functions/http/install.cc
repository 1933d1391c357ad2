#include <iostream>

#include "vantor/cloud/functions_http.h"
#include "vantor/cloud/local_cloud.h"

namespace vantor::cloud::functions {

namespace {

class CloudTokens final : public TokenIssuer {
 public:
  explicit CloudTokens(std::shared_ptr<auth::TokenService> tokens) : tokens_(std::move(tokens)) {}
  std::string MintCustomToken(const std::string& uid, const nlohmann::json& claims) override {
    return tokens_->MintCustomToken(uid, claims);
  }
  void RevokeRefreshTokens(const std::string& uid) override { tokens_->RevokeUser(uid); }

 private:
  std::shared_ptr<auth::TokenService> tokens_;
};

class CloudFiles final : public ObjectStore {
 public:
  explicit CloudFiles(std::shared_ptr<files::ObjectStore> store) : store_(std::move(store)) {}
  void Put(const std::string& path, const std::string& bytes, const std::string& content_type) override {
    store_->Put(path, bytes, content_type);
  }
  void Remove(const std::string& path) override { store_->Delete(path); }
  bool Exists(const std::string& path) override { return store_->Stat(path).has_value(); }
  // Pharmacy images are shown on every patient's card while they are the pharmacy's: their
  // link is signed like the others but lasts for years (a new image gets a new link).
  std::string DownloadUrl(const std::string& path) override {
    return store_->SignedUrl(path, std::chrono::hours(24 * 365 * 5));
  }
  std::string SignedUrl(const std::string& path, std::chrono::seconds ttl) override {
    return store_->SignedUrl(path, ttl);
  }

 private:
  std::shared_ptr<files::ObjectStore> store_;
};

// "127.0.0.1:50312" -> "127.0.0.1", "[::1]:50312" -> "[::1]": rate limits count per
// address, not per connection.
std::string Address(const std::string& peer) {
  if (!peer.empty() && peer.front() == '[') return peer.substr(0, peer.find(']') + 1);
  auto colon = peer.find(':');
  if (colon == std::string::npos || peer.find(':', colon + 1) != std::string::npos) return peer;
  return peer.substr(0, colon);
}

}  // namespace

std::shared_ptr<FunctionsService> InstallFunctions(LocalCloud& cloud, FunctionsOptions options) {
  options.project_id = cloud.options().project_id;
  auto service = std::make_shared<FunctionsService>(cloud.database(), std::make_shared<CloudTokens>(cloud.shared_tokens()),
                                                    std::make_shared<CloudFiles>(cloud.shared_storage()),
                                                    std::move(options));
  for (const auto& name : FunctionsService::FunctionNames()) {
    cloud.http().RegisterCallable(name, [service, name](const nlohmann::json& data, const http::CallableContext& ctx) {
      CallerIdentity caller;
      if (ctx.auth) {
        caller.uid = ctx.auth->uid;
        caller.role = ctx.auth->role;
        caller.profile_id = ctx.auth->profile_id;
        caller.device_id = ctx.auth->device_id;
      }
      caller.peer = Address(ctx.peer);
      CallOutcome out = service->Call(name, data, caller);
      if (!out.ok) throw http::CallableError(out.error.status, out.error.message, out.error.details);
      return out.result;
    });
  }
  return service;
}

}  // namespace vantor::cloud::functions
