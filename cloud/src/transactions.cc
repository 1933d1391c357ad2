// Transactions and the moment a read sees. Every read of a transaction sees the database as it
// was at the transaction's first read (or at the read time it was begun with): until the next
// commit the cache holds that state; just before that commit changes anything, the transaction
// takes a snapshot of the file (an SQLite read transaction), which it reads what changed from
// until it ends or expires. A read-write transaction's reads are checked again at its commit.
#include <random>

#include "database.h"
#include "validate.h"

namespace vantor::cloud {
namespace {

constexpr int64_t kTransactionIdleUs = 270LL * 1000000;    // Firestore's transaction idle limit
constexpr int64_t kVersionRetentionUs = 3600LL * 1000000;  // how far back Firestore reads
constexpr size_t kRememberedRollbacks = 10000;

grpc::Status Invalid(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

grpc::Status Aborted(std::string message) {
  return grpc::Status(grpc::StatusCode::ABORTED, std::move(message));
}

// A read time is neither in the future nor older than the hour for which Firestore keeps
// versions, and precise to the microsecond.
grpc::Status CheckReadTime(const google::protobuf::Timestamp& read_time) {
  const int64_t at = FromTimestamp(read_time), now = NowUs();
  if (read_time.nanos() % 1000 || read_time.nanos() < 0)
    return Invalid("A read time is precise to the microsecond.");
  if (at > now) return Invalid("A read time cannot be in the future.");
  if (at < now - kVersionRetentionUs)
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "A read time cannot be older than an hour.");
  return grpc::Status::OK;
}

const google::protobuf::Timestamp* ReadTimeOf(const fsv1::TransactionOptions& options) {
  return options.has_read_only() && options.read_only().has_read_time() ? &options.read_only().read_time()
                                                                        : nullptr;
}

}  // namespace

grpc::Status UnknownTransaction() {
  return Invalid("The referenced transaction has expired or is no longer valid.");
}

// ---- the moment of a read ----

grpc::Status Database::PlanRead(bool has_transaction, const std::string& transaction,
                                const fsv1::TransactionOptions* new_options,
                                const google::protobuf::Timestamp* read_time, const std::string& owner,
                                ReadPlan* plan) {
  if (has_transaction && transaction.empty()) return Invalid("The transaction is empty.");
  if (read_time) {
    if (auto s = CheckReadTime(*read_time); !s.ok()) return s;
    plan->kind = ReadPlan::Kind::kReadTime;
    plan->at_us = FromTimestamp(*read_time);
    return grpc::Status::OK;
  }
  if (new_options) {
    const auto* at = ReadTimeOf(*new_options);
    if (at)
      if (auto s = CheckReadTime(*at); !s.ok()) return s;
    if (auto s = NewTransaction(new_options->has_read_only(), owner, &plan->txn, at); !s.ok()) return s;
    plan->began = true;
  } else if (!has_transaction) {
    return grpc::Status::OK;
  } else {
    plan->txn = transaction;
  }
  plan->kind = ReadPlan::Kind::kTransaction;
  return grpc::Status::OK;
}

grpc::Status Database::FixMoment(ReadPlan* plan) {
  switch (plan->kind) {
    case ReadPlan::Kind::kPresent:
      plan->at_us = last_commit_us_;
      return grpc::Status::OK;
    case ReadPlan::Kind::kReadTime: {
      // A read time after the latest commit reads the present: no later commit may take it.
      int64_t answered = answered_read_us_.load();
      while (plan->at_us > answered && !answered_read_us_.compare_exchange_weak(answered, plan->at_us)) {
      }
      return grpc::Status::OK;
    }
    case ReadPlan::Kind::kTransaction:
      break;
  }
  std::lock_guard tlock(txn_mu_);
  auto it = transactions_.find(plan->txn);
  if (it == transactions_.end()) return UnknownTransaction();
  Transaction& t = it->second;
  if (t.read_us == 0) {  // the first read: the present is the transaction's moment
    t.read_us = last_commit_us_;
    awaiting_snapshot_.insert(plan->txn);
  }
  plan->at_us = t.read_us;
  plan->past = t.past;
  plan->snapshot = t.snapshot;
  return grpc::Status::OK;
}

namespace {

// What the cache cannot tell and no snapshot holds: a transaction that could not keep one is
// retried (its client begins it again); a read at a past time is refused.
grpc::Status Unknowable(bool transaction, const std::string& what) {
  if (transaction)
    return Aborted(
        "This transaction can no longer read from one moment (too many transactions hold a "
        "snapshot): try it again.");
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                      "This server keeps no history: " + what +
                          " changed after the read time, so the state at that time is not known.");
}

}  // namespace

grpc::Status Database::DocFromSnapshot(const ReadPlan& plan, const std::string& path, DocPtr* out) const {
  if (plan.snapshot) return plan.snapshot->Get(path, out);
  return Unknowable(plan.kind == ReadPlan::Kind::kTransaction && !plan.past,
                    "the document " + path + " may have");
}

grpc::Status Database::QueryFromSnapshot(const ReadPlan& plan, const Query& q, std::vector<DocPtr>* out,
                                         size_t* skipped) const {
  if (!plan.snapshot)
    return Unknowable(plan.kind == ReadPlan::Kind::kTransaction && !plan.past,
                      "a document the query reads may have");
  // One collection's documents, or everything below the parent.
  const bool one = !q.collection_id.empty() && !q.all_descendants;
  std::vector<DocPtr> stored;
  if (auto s = plan.snapshot->Scan(one                ? q.CollectionPath() + "/"
                                   : q.parent.empty() ? ""
                                                      : q.parent + "/",
                                   &stored);
      !s.ok())
    return s;
  out->clear();
  for (auto& doc : stored)
    if (q.Matches(*doc)) out->push_back(std::move(doc));
  q.Finish(out, skipped);
  return grpc::Status::OK;
}

void Database::RecordReads(const std::string& txn_id,
                           const std::vector<std::pair<std::string, DocPtr>>& docs) {
  if (txn_id.empty()) return;
  std::lock_guard lock(txn_mu_);
  auto it = transactions_.find(txn_id);
  if (it == transactions_.end() || it->second.read_only) return;
  for (const auto& [path, doc] : docs) it->second.reads.try_emplace(path, doc ? doc->update_us : 0);
}

void Database::RecordQuery(const std::string& txn_id, const Query& q, const std::vector<DocPtr>& docs) {
  if (txn_id.empty()) return;
  QueryRead read{q, {}};
  read.result.reserve(docs.size());
  for (const auto& d : docs) read.result.emplace_back(d->path, d->update_us);
  std::lock_guard lock(txn_mu_);
  auto it = transactions_.find(txn_id);
  if (it == transactions_.end() || it->second.read_only) return;
  it->second.queries.push_back(std::move(read));
}

grpc::Status Database::CheckReads(const DatabaseName& db, const Transaction& txn) const {
  if (txn.read_us == 0 || txn.read_us >= last_commit_us_) return grpc::Status::OK;  // nothing since
  for (const auto& [path, seen] : txn.reads) {
    DocPtr cur = GetLocked(path);
    if ((cur ? cur->update_us : 0) != seen)
      return Aborted("Transaction aborted: " + db.Full(path) + " changed after the transaction read it.");
  }
  // A query's result must be the same now: no document added to it, removed from it or changed.
  for (const auto& read : txn.queries) {
    const std::vector<DocPtr> now = RunQueryLocked(read.query);
    const bool same =
        now.size() == read.result.size() &&
        std::equal(now.begin(), now.end(), read.result.begin(), [](const DocPtr& d, const auto& r) {
          return d->path == r.first && d->update_us == r.second;
        });
    if (!same) return Aborted("Transaction aborted: the result of a query it ran changed after it ran.");
  }
  return grpc::Status::OK;
}

void Database::PinSnapshots() {
  std::lock_guard tlock(txn_mu_);
  // An expired transaction lets go of its snapshot before the file changes.
  ExpireTransactions(NowUs());
  for (const auto& id : awaiting_snapshot_) {
    auto it = transactions_.find(id);
    if (it != transactions_.end()) it->second.snapshot = storage_.TakeSnapshot();
  }
  awaiting_snapshot_.clear();
}

// ---- beginning and ending ----

grpc::Status Database::NewTransaction(bool read_only, const std::string& owner, std::string* out,
                                      const google::protobuf::Timestamp* read_time) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string id(16, '\0');
  for (size_t i = 0; i < id.size(); i += 8) {
    uint64_t r = rng();
    for (size_t j = 0; j < 8; ++j) id[i + j] = static_cast<char>(r >> (8 * j));
  }
  int64_t now = NowUs();
  // A read time is placed against the latest commit.
  std::shared_lock<std::shared_mutex> lock(mu_, std::defer_lock);
  if (read_time) lock.lock();
  std::lock_guard tlock(txn_mu_);
  ExpireTransactions(now);
  if (!owner.empty()) {
    size_t& open = per_owner_[owner];
    if (open >= kMaxTransactionsPerCaller)
      return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          "Too many open transactions: commit or roll back the ones that are open.");
    ++open;
  }
  auto& t = transactions_[id];
  t.read_only = read_only;
  t.started_us = now;
  t.owner = owner;
  t.by_start = by_start_.emplace(now, id);
  if (read_time) {
    ReadPlan at;
    at.kind = ReadPlan::Kind::kReadTime;
    at.at_us = t.read_us = FromTimestamp(*read_time);
    // At or after the latest commit: the present, kept as a first read keeps it.
    t.past = t.read_us < last_commit_us_;
    if (!t.past) {
      (void)FixMoment(&at);
      awaiting_snapshot_.insert(id);
    }
  }
  *out = std::move(id);
  return grpc::Status::OK;
}

Database::Transaction Database::TakeTransaction(std::unordered_map<std::string, Transaction>::iterator it) {
  Transaction t = std::move(it->second);
  awaiting_snapshot_.erase(it->first);
  transactions_.erase(it);
  by_start_.erase(t.by_start);
  if (!t.owner.empty()) {
    auto o = per_owner_.find(t.owner);
    if (o != per_owner_.end() && --o->second == 0) per_owner_.erase(o);
  }
  return t;
}

void Database::ExpireTransactions(int64_t now_us) {
  while (!by_start_.empty() && now_us - by_start_.begin()->first > kTransactionIdleUs) {
    auto it = transactions_.find(by_start_.begin()->second);
    if (it == transactions_.end()) {
      by_start_.erase(by_start_.begin());
      continue;
    }
    TakeTransaction(it);
  }
}

size_t Database::OpenTransactionCount() {
  std::lock_guard lock(txn_mu_);
  return transactions_.size();
}

grpc::Status Database::BeginTransaction(const fsv1::BeginTransactionRequest& req,
                                        fsv1::BeginTransactionResponse* out, const std::string& owner) {
  DatabaseName db;
  if (auto s = names_.ParseDatabase(req.database(), &db); !s.ok()) return s;
  const auto& opts = req.options();
  const auto* read_time = ReadTimeOf(opts);
  if (read_time)
    if (auto s = CheckReadTime(*read_time); !s.ok()) return s;
  if (opts.has_read_write() && !opts.read_write().retry_transaction().empty()) {
    std::lock_guard lock(txn_mu_);
    auto it = transactions_.find(opts.read_write().retry_transaction());
    if (it != transactions_.end() && it->second.owner == owner) TakeTransaction(it);
  }
  std::string id;
  if (auto s = NewTransaction(opts.has_read_only(), owner, &id, read_time); !s.ok()) return s;
  out->set_transaction(std::move(id));
  return grpc::Status::OK;
}

grpc::Status Database::Rollback(const fsv1::RollbackRequest& req) {
  DatabaseName db;
  if (auto s = names_.ParseDatabase(req.database(), &db); !s.ok()) return s;
  if (req.transaction().empty()) return Invalid("Missing transaction.");
  std::lock_guard lock(txn_mu_);
  auto it = transactions_.find(req.transaction());
  if (it == transactions_.end()) {
    // Rolling back again is no error.
    return rolled_back_.count(req.transaction()) ? grpc::Status::OK : UnknownTransaction();
  }
  TakeTransaction(it);
  rolled_back_.insert(req.transaction());
  rolled_back_order_.push_back(req.transaction());
  if (rolled_back_order_.size() > kRememberedRollbacks) {
    rolled_back_.erase(rolled_back_order_.front());
    rolled_back_order_.pop_front();
  }
  return grpc::Status::OK;
}

}  // namespace vantor::cloud
