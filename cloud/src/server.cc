#include "vantor/cloud/server.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "database.h"
#include "service.h"

namespace vantor::cloud {

struct Server::Impl {
  mutable std::mutex mu;
  // Shared with in-process callers, so a call that runs while Stop() does keeps its database.
  std::shared_ptr<Database> db;
  std::unique_ptr<FirestoreService> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  std::shared_ptr<Database> Db() const {
    std::lock_guard lock(mu);
    if (!db) throw std::logic_error("vantor::cloud::Server is not running");
    return db;
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() { Stop(); }

int Server::Start(const std::string& host, int port, const std::string& data_dir) {
  ServerOptions options;
  options.host = host;
  options.port = port;
  options.data_dir = data_dir;
  return Start(options);
}

int Server::Start(const ServerOptions& options) {
  std::lock_guard lock(impl_->mu);
  if (impl_->server) throw std::logic_error("the server is already running");
  auto db = std::make_shared<Database>(options.project_id);
  if (auto s = db->Open(options.data_dir); !s.ok()) throw std::runtime_error(s.error_message());
  auto access = options.access ? options.access : std::make_shared<AllowAll>();
  auto service = std::make_unique<FirestoreService>(db.get(), std::move(access));

  grpc::ServerBuilder builder;
  int bound = 0;
  std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  builder.AddListeningPort(host + ":" + std::to_string(options.port), grpc::InsecureServerCredentials(), &bound);
  // One server per port: without this gRPC binds with SO_REUSEPORT and a second server on a
  // taken port would start and share the traffic.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Clients ping while a call is open to find out whether the connection is dead (the program's
  // database client after 30 s of silence); gRPC's default answers pings more often than every
  // five minutes with "too_many_pings" unless the server sent something in between. Pings 4 s
  // apart are accepted; pings without calls stay refused.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 4000);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  builder.RegisterService(service.get());
  // Firestore takes requests of up to 10 MiB; answers (a large query's) may be larger.
  builder.SetMaxReceiveMessageSize(10 * 1024 * 1024);
  builder.SetMaxSendMessageSize(64 * 1024 * 1024);
  auto server = builder.BuildAndStart();
  if (!server || bound == 0)
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port));
  impl_->db = std::move(db);
  impl_->service = std::move(service);
  impl_->server = std::move(server);
  impl_->port = bound;
  return bound;
}

void Server::Stop() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->server) return;
  // Open streams (Listen, Write) are cancelled at once; their reactors finish before Shutdown returns.
  impl_->server->Shutdown(std::chrono::system_clock::now());
  impl_->server->Wait();
  impl_->server.reset();
  impl_->service.reset();
  impl_->db.reset();
  impl_->port = 0;
}

bool Server::running() const {
  std::lock_guard lock(impl_->mu);
  return impl_->server != nullptr;
}

int Server::port() const {
  std::lock_guard lock(impl_->mu);
  return impl_->port;
}

grpc::Status Server::GetDocument(const google::firestore::v1::GetDocumentRequest& req,
                                 google::firestore::v1::Document* out) {
  return impl_->Db()->GetDocument(req, out);
}
grpc::Status Server::BatchGetDocuments(const google::firestore::v1::BatchGetDocumentsRequest& req,
                                       std::vector<google::firestore::v1::BatchGetDocumentsResponse>* out) {
  return impl_->Db()->BatchGetDocuments(req, out);
}
grpc::Status Server::RunQuery(const google::firestore::v1::RunQueryRequest& req,
                              std::vector<google::firestore::v1::RunQueryResponse>* out) {
  return impl_->Db()->RunQuery(req, out);
}
grpc::Status Server::Commit(const google::firestore::v1::CommitRequest& req, google::firestore::v1::CommitResponse* out) {
  return impl_->Db()->Commit(req, out);
}
grpc::Status Server::BeginTransaction(const google::firestore::v1::BeginTransactionRequest& req,
                                      google::firestore::v1::BeginTransactionResponse* out) {
  return impl_->Db()->BeginTransaction(req, out);
}
grpc::Status Server::Rollback(const google::firestore::v1::RollbackRequest& req) { return impl_->Db()->Rollback(req); }

void Server::RecheckListeners() {
  std::shared_ptr<Database> db;
  {
    std::lock_guard lock(impl_->mu);
    db = impl_->db;
  }
  if (!db) return;
  db->WithSnapshot([&](int64_t) { db->hub().Reauthorize(); });
}

size_t Server::ListenTargetCount() const { return impl_->Db()->hub().TargetCount(); }

}  // namespace vantor::cloud
