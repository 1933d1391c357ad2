// The local document database server: Firestore's v1 gRPC API over one SQLite file.
// Usable in-process (the host's embedded default, tests) and by `vantor-cloud serve`.
#pragma once

#include <google/firestore/v1/firestore.pb.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <string>
#include <vector>

#include "vantor/cloud/access.h"

namespace vantor::cloud {

// A caller (one signed-in account, or one address where there are no accounts) holds at most
// this many open transactions; the server's own in-process calls are not counted.
inline constexpr size_t kMaxOpenTransactionsPerCaller = 100;
// At most this many transactions hold a snapshot of the database file at once (one that needs
// another has its reads answered ABORTED, and is retried).
inline constexpr size_t kMaxTransactionSnapshots = 64;

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: pick a free port
  std::string data_dir;
  std::string project_id;  // empty: serve whichever single project a client names
  std::shared_ptr<AccessHook> access;  // null: allow every call
};

class Server {
 public:
  Server();
  ~Server();  // stops the server
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the data folder and listens; returns the bound port. Throws std::runtime_error
  // when the data cannot be opened or the address cannot be bound.
  int Start(const std::string& host, int port, const std::string& data_dir);
  int Start(const ServerOptions& options);
  // Ends every open call and closes the data file. Safe to call twice, from any thread.
  void Stop();
  bool running() const;
  int port() const;

  // In-process access for the server's own code (its functions and tools): straight to the
  // database, never through a token or the access hook. Names are full resource names.
  grpc::Status GetDocument(const google::firestore::v1::GetDocumentRequest& req, google::firestore::v1::Document* out);
  grpc::Status BatchGetDocuments(const google::firestore::v1::BatchGetDocumentsRequest& req,
                                 std::vector<google::firestore::v1::BatchGetDocumentsResponse>* out);
  grpc::Status RunQuery(const google::firestore::v1::RunQueryRequest& req,
                        std::vector<google::firestore::v1::RunQueryResponse>* out);
  grpc::Status Commit(const google::firestore::v1::CommitRequest& req, google::firestore::v1::CommitResponse* out);
  grpc::Status BeginTransaction(const google::firestore::v1::BeginTransactionRequest& req,
                                google::firestore::v1::BeginTransactionResponse* out);
  grpc::Status Rollback(const google::firestore::v1::RollbackRequest& req);

  // Checks every open listen target against the access hook again, at once, for what changed
  // without a commit (a caller's sessions were revoked): a target the caller may no longer read
  // is removed with PERMISSION_DENIED, a stream whose caller is no longer who it was ends with
  // the hook's refusal (UNAUTHENTICATED for a revoked token). Does nothing when not running.
  void RecheckListeners();

  // Open listen targets (for tests and benchmarks).
  size_t ListenTargetCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::cloud
