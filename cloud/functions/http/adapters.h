// The local cloud's token service and file store behind the functions' narrow interfaces.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "vantor/cloud/functions.h"
#include "vantor/cloud/object_store.h"
#include "vantor/cloud/tokens.h"

namespace vantor::cloud::functions {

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

}  // namespace vantor::cloud::functions
