#include "vantor/cloud/local_cloud.h"

#include "vantor/cloud/access_rules.h"
#include "vantor/cloud/private_files.h"

namespace vantor::cloud {

std::unique_ptr<LocalCloud> LocalCloud::Start(const LocalCloudOptions& options,
                                              const std::function<void(LocalCloud&)>& before_serving) {
  if (options.data_dir.empty()) throw std::runtime_error("the local cloud needs a data folder");
  // Before anything writes there: a folder made by an earlier run, or by hand, is tightened too.
  PreparePrivateFolder(options.data_dir);
  std::unique_ptr<LocalCloud> cloud(new LocalCloud);
  cloud->options_ = options;
  cloud->keys_ = auth::KeyStore::LoadOrCreate(options.data_dir);
  auth::TokenOptions token_options;
  token_options.project_id = options.project_id;
  if (options.id_token_ttl <= 0) throw std::runtime_error("the ID-token lifetime must be positive");
  token_options.id_token_ttl = options.id_token_ttl;
  cloud->tokens_ = std::make_shared<auth::TokenService>(cloud->keys_, options.data_dir, token_options);
  cloud->storage_ = std::make_shared<files::ObjectStore>(options.data_dir, cloud->keys_, options.bucket);

  cloud->database_ = std::make_unique<Server>();
  ServerOptions db;
  db.host = options.host;
  db.port = options.grpc_port;
  db.data_dir = options.data_dir;
  db.project_id = options.project_id;
  db.access = std::make_shared<rules::PharmacyAccessRules>(
      cloud->tokens_, rules::ServerDocuments(cloud->database_.get()), options.project_id);
  cloud->database_->Start(db);

  http::HttpOptions web;
  web.host = options.host;
  web.port = options.http_port;
  web.project_id = options.project_id;
  web.region = options.region;
  web.bucket = options.bucket;
  web.api_key = options.api_key;
  cloud->http_ = std::make_unique<http::HttpServer>(web, cloud->tokens_, cloud->storage_);
  cloud->http_->Bind();
  if (before_serving) before_serving(*cloud);
  cloud->http_->Start();
  return cloud;
}

LocalCloud::~LocalCloud() { Stop(); }

void LocalCloud::Stop() {
  if (http_) http_->Stop();
  if (database_) database_->Stop();
}

int LocalCloud::grpc_port() const { return database_->port(); }
int LocalCloud::http_port() const { return http_->port(); }

}  // namespace vantor::cloud
