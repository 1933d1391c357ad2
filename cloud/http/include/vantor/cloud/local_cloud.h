// The whole local cloud in one object: the document database (gRPC) guarded by the access
// rules, sign-in, file storage and the callable functions (HTTP), sharing one data folder and
// one signing key.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vantor/cloud/http_server.h"
#include "vantor/cloud/object_store.h"
#include "vantor/cloud/server.h"
#include "vantor/cloud/tokens.h"

namespace vantor::cloud {

struct LocalCloudOptions {
  std::string host = "127.0.0.1";
  int grpc_port = 0;  // 0: pick a free port
  int http_port = 0;  // 0: pick a free port
  std::string data_dir;
  std::string project_id = "vantor-local";
  std::string region = "me-central1";
  std::string bucket = "vantor-local.appspot.com";
  std::string api_key;  // when not empty, sign-in requires ?key= to equal it
  // How long an ID token lasts (seconds); tests make it short to see tokens expire.
  int64_t id_token_ttl = 3600;
};

class LocalCloud {
 public:
  // Opens (or, at first start, makes) the data folder and the signing key, starts the
  // database with the access rules and then the HTTP server. `before_serving` runs once the
  // HTTP port is bound and before any request is answered: callables registered there are
  // there from the first request on. Throws std::runtime_error (also for a data folder that was
  // set up before and has lost its database or its signing key).
  static std::unique_ptr<LocalCloud> Start(const LocalCloudOptions& options,
                                           const std::function<void(LocalCloud&)>& before_serving = {});
  ~LocalCloud();  // stops both servers
  LocalCloud(const LocalCloud&) = delete;
  LocalCloud& operator=(const LocalCloud&) = delete;

  void Stop();  // HTTP first, then the database; safe to call twice

  Server& database() { return *database_; }            // in-process calls skip the rules
  http::HttpServer& http() { return *http_; }          // register callables here
  auth::TokenService& tokens() { return *tokens_; }    // MintCustomToken, RevokeUser
  files::ObjectStore& storage() { return *storage_; }  // Put, SignedUrl
  std::shared_ptr<auth::TokenService> shared_tokens() { return tokens_; }
  std::shared_ptr<files::ObjectStore> shared_storage() { return storage_; }
  int grpc_port() const;
  int http_port() const;
  const LocalCloudOptions& options() const { return options_; }

 private:
  LocalCloud() = default;
  LocalCloudOptions options_;
  std::shared_ptr<auth::KeyStore> keys_;
  std::shared_ptr<auth::TokenService> tokens_;
  std::shared_ptr<files::ObjectStore> storage_;
  std::unique_ptr<Server> database_;
  std::unique_ptr<http::HttpServer> http_;
};

}  // namespace vantor::cloud
