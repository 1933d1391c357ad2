// The document database: the cache of every document over the SQLite file, commits,
// transactions and reads. The RPCs and the in-process API both end up here.
#pragma once

#include <google/firestore/v1/firestore.pb.h>
#include <grpcpp/support/status.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "listen_hub.h"
#include "paths.h"
#include "query.h"
#include "storage.h"
#include "vantor/cloud/access.h"
#include "vantor/cloud/server.h"

namespace vantor::cloud {

class Database {
 public:
  explicit Database(std::string project_id);
  ~Database();

  grpc::Status Open(const std::string& data_folder);

  // Request-level operations, as Firestore defines them.
  grpc::Status GetDocument(const fsv1::GetDocumentRequest& req, fsv1::Document* out);
  // `owner` names the caller (empty: the server's own code); one caller may hold at most
  // kMaxTransactionsPerCaller open transactions.
  grpc::Status BatchGetDocuments(const fsv1::BatchGetDocumentsRequest& req,
                                 std::vector<fsv1::BatchGetDocumentsResponse>* out,
                                 const std::string& owner = "");
  grpc::Status RunQuery(const fsv1::RunQueryRequest& req, std::vector<fsv1::RunQueryResponse>* out,
                        const std::string& owner = "");
  // The same answer handed over one response at a time (each lives until `emit` returns), so a
  // large answer is never held whole; `emit` returns false when the caller went away, which
  // ends the answer as CANCELLED.
  using QueryEmit = std::function<bool(const fsv1::RunQueryResponse&)>;
  grpc::Status RunQuery(const fsv1::RunQueryRequest& req, const QueryEmit& emit,
                        const std::string& owner = "");
  grpc::Status Commit(const fsv1::CommitRequest& req, fsv1::CommitResponse* out);
  grpc::Status BeginTransaction(const fsv1::BeginTransactionRequest& req, fsv1::BeginTransactionResponse* out,
                                const std::string& owner = "");
  static constexpr size_t kMaxTransactionsPerCaller = kMaxOpenTransactionsPerCaller;
  size_t OpenTransactionCount();
  grpc::Status Rollback(const fsv1::RollbackRequest& req);

  // Checks a commit (or a delivery) against the stored documents as they stand, under the
  // database's lock: it must only read through the reader it is given.
  using Guard = std::function<grpc::Status(DocumentReader& documents)>;

  // Commits writes to `db` atomically (Commit and the Write stream). `transaction` may be empty.
  // `guard`, when set, runs under the same lock as the commit, before anything is applied:
  // a refusal commits nothing.
  grpc::Status CommitWrites(const DatabaseName& db,
                            const google::protobuf::RepeatedPtrField<fsv1::Write>& writes,
                            const std::string& transaction, fsv1::CommitResponse* out,
                            const Guard& guard = {});
  grpc::Status Commit(const fsv1::CommitRequest& req, fsv1::CommitResponse* out, const Guard& guard);

  const NameRules& names() const { return names_; }
  ListenHub& hub() { return hub_; }

  // Runs `fn` while no commit can run, with the time of the latest commit: listen targets
  // take their initial result and register inside it, so they miss no change.
  void WithSnapshot(const std::function<void(int64_t read_us)>& fn);

  // Reads under a lock the caller holds (WithSnapshot, or the commit that publishes).
  DocPtr GetLocked(const std::string& path) const;
  // A reader over GetLocked, for checks made under a lock the caller holds.
  std::unique_ptr<DocumentReader> LockedReader(const DatabaseName& db) const;
  std::vector<DocPtr> RunQueryLocked(const Query& q, size_t* skipped = nullptr) const;

  size_t DocumentCount() const;

 private:
  struct Transaction {
    bool read_only = false;
    int64_t started_us = 0;
    std::string owner;
    std::multimap<int64_t, std::string>::iterator by_start;
    std::unordered_map<std::string, int64_t> reads;  // path -> update time seen (0: missing)
  };

  // Checks the consistency selector of a read; may start a transaction (`*began`).
  grpc::Status ReadTransaction(const std::string& id, bool new_txn, const fsv1::TransactionOptions& opts,
                               const std::string& owner, std::string* txn_id, bool* began);
  void RecordReads(const std::string& txn_id, const std::vector<std::pair<std::string, DocPtr>>& docs);
  grpc::Status NewTransaction(bool read_only, const std::string& owner, std::string* id);
  // Under txn_mu_: drops the transactions idle too long (the oldest first, so only those).
  void ExpireTransactions(int64_t now_us);
  // Under txn_mu_: forgets one transaction; returns it.
  Transaction TakeTransaction(std::unordered_map<std::string, Transaction>::iterator it);
  int64_t NextCommitTime();
  void Put(DocPtr doc);
  void Erase(const std::string& path);
  void FillDocument(const DatabaseName& db, const StoredDoc& doc, const Query* projection,
                    fsv1::Document* out) const;

  NameRules names_;
  Storage storage_;
  ListenHub hub_;

  mutable std::shared_mutex mu_;  // documents; commits hold it exclusively
  // collection path -> document id -> current version
  std::unordered_map<std::string, std::map<std::string, DocPtr>> collections_;
  // collection id -> collection paths with that id (collection-group queries)
  std::unordered_map<std::string, std::map<std::string, int>> groups_;
  size_t doc_count_ = 0;
  int64_t last_commit_us_ = 0;

  std::mutex txn_mu_;
  std::unordered_map<std::string, Transaction> transactions_;
  std::multimap<int64_t, std::string> by_start_;       // start time -> id, oldest first
  std::unordered_map<std::string, size_t> per_owner_;  // open transactions per caller
  // Transactions rolled back lately: rolling one back again is no error.
  std::unordered_set<std::string> rolled_back_;
  std::deque<std::string> rolled_back_order_;
};

}  // namespace vantor::cloud
