// The document database: the cache of every document over the SQLite file, commits,
// transactions and reads. The RPCs and the in-process API both end up here.
#pragma once

#include <google/firestore/v1/firestore.pb.h>
#include <grpcpp/support/status.h>

#include <atomic>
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

int64_t NowUs();  // the wall clock, in microseconds since the epoch
grpc::Status UnknownTransaction();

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
  // What a read-write transaction's query returned, to be run again at its commit.
  struct QueryRead {
    Query query;
    std::vector<std::pair<std::string, int64_t>> result;  // path, update time
  };
  struct Transaction {
    bool read_only = false;
    int64_t started_us = 0;
    std::string owner;
    std::multimap<int64_t, std::string>::iterator by_start;
    // The moment every read of the transaction sees: 0 until its first read, then the time of
    // the latest commit at that read (or the read time it was begun with).
    int64_t read_us = 0;
    // Begun at a read time older than the latest commit: the cache answers where it knows.
    bool past = false;
    // The file as it stood at read_us, taken just before the first commit after it (until then
    // the cache holds that state); null when none was needed yet or none could be taken.
    std::shared_ptr<Snapshot> snapshot;
    std::unordered_map<std::string, int64_t> reads;  // path -> update time seen (0: missing)
    std::vector<QueryRead> queries;                  // read-write transactions only
  };

  // How one read call sees the database.
  struct ReadPlan {
    enum class Kind { kPresent, kReadTime, kTransaction };
    Kind kind = Kind::kPresent;
    int64_t at_us = 0;  // the moment read
    std::string txn;    // the transaction read in, if any
    bool began = false;
    bool past = false;  // a transaction begun at a past read time
    std::shared_ptr<Snapshot> snapshot;
  };

  // Checks a read's consistency selector and starts or finds its transaction (`new_options`:
  // the options of a transaction the read begins, or null).
  grpc::Status PlanRead(bool has_transaction, const std::string& transaction,
                        const fsv1::TransactionOptions* new_options,
                        const google::protobuf::Timestamp* read_time, const std::string& owner,
                        ReadPlan* plan);
  // Under mu_ (shared): fixes the moment of the plan (a transaction's first read fixes its own).
  grpc::Status FixMoment(ReadPlan* plan);
  // Under mu_: the document at `path` (null: missing) as it was at `at_us`; false when the cache
  // cannot tell, because the document changed since.
  bool DocAt(const std::string& path, int64_t at_us, DocPtr* out) const;
  // Under mu_: the query's result at `at_us`; false when the cache cannot tell.
  bool QueryAt(const Query& q, int64_t at_us, std::vector<DocPtr>* out, size_t* skipped) const;
  // Under mu_: whether no document of `collection` ("": of any) was deleted after `at_us`.
  bool NoDeleteSince(const std::string& collection, int64_t at_us) const;
  // Outside mu_: what the cache could not tell, from the plan's snapshot (or the refusal).
  grpc::Status DocFromSnapshot(const ReadPlan& plan, const std::string& path, DocPtr* out) const;
  grpc::Status QueryFromSnapshot(const ReadPlan& plan, const Query& q, std::vector<DocPtr>* out,
                                 size_t* skipped) const;
  void RecordReads(const std::string& txn_id, const std::vector<std::pair<std::string, DocPtr>>& docs);
  void RecordQuery(const std::string& txn_id, const Query& q, const std::vector<DocPtr>& docs);
  grpc::Status NewTransaction(bool read_only, const std::string& owner, std::string* id,
                              const google::protobuf::Timestamp* read_time = nullptr);
  // Under mu_ (exclusive): ABORTED when what the transaction read changed since it read it.
  grpc::Status CheckReads(const DatabaseName& db, const Transaction& txn) const;
  // Under mu_ (exclusive), before a commit changes anything: the transactions whose moment is
  // the present state take their snapshot of it now.
  void PinSnapshots();
  // Under txn_mu_: drops the transactions idle too long (the oldest first, so only those).
  void ExpireTransactions(int64_t now_us);
  // Under txn_mu_: forgets one transaction; returns it.
  Transaction TakeTransaction(std::unordered_map<std::string, Transaction>::iterator it);
  int64_t NextCommitTime();
  void Put(DocPtr doc);
  void Erase(const std::string& path);
  void FillDocument(const DatabaseName& db, const StoredDoc& doc, const Query* projection,
                    fsv1::Document* out) const;
  // Calls `fn` with every collection's documents that `q` may read.
  template <typename Fn>
  void ForEachCollection(const Query& q, Fn&& fn) const;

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
  // No commit may take a time at or before a read time already answered as the present.
  std::atomic<int64_t> answered_read_us_{0};
  // Deletes are known from this time on (the latest commit before the server started): per
  // collection, the time of the latest, and of the latest anywhere.
  int64_t deletes_known_us_ = 0;
  std::unordered_map<std::string, int64_t> last_delete_us_;
  int64_t last_any_delete_us_ = 0;

  std::mutex txn_mu_;
  std::unordered_map<std::string, Transaction> transactions_;
  std::multimap<int64_t, std::string> by_start_;       // start time -> id, oldest first
  std::unordered_map<std::string, size_t> per_owner_;  // open transactions per caller
  // Transactions whose moment is the present state: they need a snapshot before it changes.
  std::unordered_set<std::string> awaiting_snapshot_;
  // Transactions rolled back lately: rolling one back again is no error.
  std::unordered_set<std::string> rolled_back_;
  std::deque<std::string> rolled_back_order_;
};

}  // namespace vantor::cloud
