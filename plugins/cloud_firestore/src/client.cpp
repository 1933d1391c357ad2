#include "client.h"

#include <QHostAddress>
#include <QRandomGenerator>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "core.h"

namespace vantor::firestore {

using namespace detail;

bool isLoopbackEndpoint(const std::string& endpoint) {
  QString host = QString::fromStdString(endpoint);
  if (host.startsWith(QLatin1Char('['))) {
    host = host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
  } else if (host.count(QLatin1Char(':')) == 1) {
    host = host.section(QLatin1Char(':'), 0, 0);
  }
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

namespace detail {

// ---- Tracker ----

void Tracker::add(grpc::ClientContext* ctx) {
  std::lock_guard lock(mu_);
  live_.insert(ctx);
  if (closing_) ctx->TryCancel();
}

void Tracker::detach(grpc::ClientContext* ctx) {
  std::lock_guard lock(mu_);
  live_.erase(ctx);
  ++dying_;
}

void Tracker::done() {
  std::lock_guard lock(mu_);
  --dying_;
  cv_.notify_all();
}

void Tracker::cancelAllAndWait() {
  std::unique_lock lock(mu_);
  closing_ = true;
  for (auto* ctx : live_) ctx->TryCancel();
  cv_.wait(lock, [&] { return live_.empty() && dying_ == 0; });
}

// ---- Core ----

Core::Core(ClientOptions opts) : options(std::move(opts)) {
  db.project = options.projectId;
  db.database = options.databaseId;
  std::shared_ptr<grpc::ChannelCredentials> creds = isLoopbackEndpoint(options.endpoint)
                                                        ? grpc::InsecureChannelCredentials()
                                                        : grpc::SslCredentials(grpc::SslCredentialsOptions());
  grpc::ChannelArguments args;
  // Find a restarted server quickly: a refused connection is tried again after 250 ms, growing
  // to 5 s. A connection attempt that hangs (a server that accepts but never answers) is given
  // 10 s before the next one, so that a stalled server does not collect a pile of them.
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 250);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 10000);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 5000);
  // Pings only while calls are open (servers refuse them otherwise); the live stream's probes
  // (watch.cpp) keep both sides sending in between, which is what gRPC and the servers' ping
  // policies want.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(options.keepaliveTime.count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(options.keepaliveTimeout.count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  args.SetMaxReceiveMessageSize(64 * 1024 * 1024);
  channel = grpc::CreateCustomChannel(options.endpoint, creds, args);
  stub = fsv1::Firestore::NewStub(channel);
}

Core::~Core() = default;

void Core::prepare(grpc::ClientContext* ctx, bool withDeadline) const {
  if (withDeadline) ctx->set_deadline(std::chrono::system_clock::now() + options.callTimeout);
  ctx->AddMetadata("google-cloud-resource-prefix", db.name());
  ctx->AddMetadata("x-goog-request-params", "database=" + db.name());
  if (token) {
    const QString t = token();
    if (!t.isEmpty()) ctx->AddMetadata("authorization", "Bearer " + t.toStdString());
  }
}

std::function<void(std::function<void(Core&)>)> Core::uiPoster() const {
  std::weak_ptr<Core> weak = std::const_pointer_cast<Core>(shared_from_this());
  Poster poster = options.poster;
  return [weak, poster](std::function<void(Core&)> fn) {
    poster([weak, fn = std::move(fn)] {
      if (auto core = weak.lock()) fn(*core);
    });
  };
}

}  // namespace detail

namespace {

using AsyncStub = fsv1::Firestore::Stub::async_interface;

fsv1::BatchGetDocumentsRequest batchGet(const Core& core, const DocumentReference& ref,
                                        const std::string& txn) {
  fsv1::BatchGetDocumentsRequest req;
  req.set_database(core.db.name());
  req.add_documents(core.db.full(ref.path()));
  if (!txn.empty()) req.set_transaction(txn);
  return req;
}

void readDocument(Core& core, const DocumentReference& ref, const std::string& txn,
                  std::shared_ptr<QPromise<DocumentSnapshot>> promise) {
  core.readAll<fsv1::BatchGetDocumentsResponse, DocumentSnapshot>(
      batchGet(core, ref, txn),
      [](AsyncStub* s, grpc::ClientContext* c, const fsv1::BatchGetDocumentsRequest* r,
         grpc::ClientReadReactor<fsv1::BatchGetDocumentsResponse>* re) { s->BatchGetDocuments(c, r, re); },
      [db = core.db](fsv1::BatchGetDocumentsResponse& r, DocumentSnapshot& snap) {
        if (r.has_found()) snap = decodeDocument(r.found(), db);
      },
      [promise, ref](Core&, const grpc::Status& status, DocumentSnapshot& snap) {
        if (!status.ok()) return fail(*promise, toException(status));
        if (!snap.exists()) snap = missingDocument(ref);
        promise->addResult(std::move(snap));
        promise->finish();
      });
}

void commitWrites(Core& core, const WriteBatch& batch, const std::string& txn,
                  std::shared_ptr<QPromise<void>> promise) {
  fsv1::CommitRequest req;
  req.set_database(core.db.name());
  if (!txn.empty()) req.set_transaction(txn);
  try {
    for (const auto& w : batch.writes()) *req.add_writes() = encodeWrite(w, core.db);
  } catch (const FirestoreException& e) {
    return fail(*promise, e);
  }
  core.unary<fsv1::CommitResponse>(
      std::move(req),
      [](AsyncStub* s, grpc::ClientContext* c, const fsv1::CommitRequest* r, fsv1::CommitResponse* o,
         std::function<void(grpc::Status)> cb) { s->Commit(c, r, o, std::move(cb)); },
      [promise](Core&, const grpc::Status& status, fsv1::CommitResponse&) {
        if (!status.ok()) return fail(*promise, toException(status));
        promise->finish();
      });
}

QFuture<std::string> beginTransaction(Core& core, const std::string& retry) {
  auto promise = newPromise<std::string>();
  fsv1::BeginTransactionRequest req;
  req.set_database(core.db.name());
  auto* rw = req.mutable_options()->mutable_read_write();
  if (!retry.empty()) rw->set_retry_transaction(retry);
  core.unary<fsv1::BeginTransactionResponse>(
      std::move(req),
      [](AsyncStub* s, grpc::ClientContext* c, const fsv1::BeginTransactionRequest* r,
         fsv1::BeginTransactionResponse* o,
         std::function<void(grpc::Status)> cb) { s->BeginTransaction(c, r, o, std::move(cb)); },
      [promise](Core&, const grpc::Status& status, fsv1::BeginTransactionResponse& out) {
        if (!status.ok()) return fail(*promise, toException(status));
        promise->addResult(out.transaction());
        promise->finish();
      });
  return promise->future();
}

void rollback(Core& core, const std::string& txn) {
  fsv1::RollbackRequest req;
  req.set_database(core.db.name());
  req.set_transaction(txn);
  core.unary<google::protobuf::Empty>(
      std::move(req),
      [](AsyncStub* s, grpc::ClientContext* c, const fsv1::RollbackRequest* r, google::protobuf::Empty* o,
         std::function<void(grpc::Status)> cb) { s->Rollback(c, r, o, std::move(cb)); },
      [](Core&, const grpc::Status&, google::protobuf::Empty&) {});
}

class TransactionImpl final : public Transaction {
 public:
  TransactionImpl(std::weak_ptr<Core> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}

  QFuture<DocumentSnapshot> get(const DocumentReference& ref) override {
    if (!writes_.isEmpty())
      return failed<DocumentSnapshot>(FirestoreException(
          code::kInvalidArgument, QStringLiteral("A transaction must do all its reads before its writes.")));
    auto core = core_.lock();
    if (!core)
      return failed<DocumentSnapshot>(
          FirestoreException(code::kCancelled, QStringLiteral("The client is closed.")));
    try {
      checkDocument(ref);
    } catch (const FirestoreException& e) {
      return failed<DocumentSnapshot>(e);
    }
    auto promise = newPromise<DocumentSnapshot>();
    readDocument(*core, ref, id_, promise);
    return promise->future();
  }

 private:
  std::weak_ptr<Core> core_;
  std::string id_;
};

class GrpcFirestore final : public Firestore {
 public:
  explicit GrpcFirestore(ClientOptions options) : core_(std::make_shared<Core>(std::move(options))) {
    core_->watch = std::make_unique<Watch>(core_.get());
  }

  ~GrpcFirestore() override {
    core_->watch->shutdown();
    core_->tracker->cancelAllAndWait();
    core_->watch.reset();
  }

  void setTokenProvider(TokenProvider provider) override {
    core_->token = std::move(provider);
    core_->watch->restart();  // the live stream carries the token it opened with
  }

  void setTokenRefresher(TokenRefresher refresher) override { core_->refresher = std::move(refresher); }

  QFuture<DocumentSnapshot> get(const DocumentReference& ref) override {
    try {
      checkDocument(ref);
    } catch (const FirestoreException& e) {
      return failed<DocumentSnapshot>(e);
    }
    auto promise = newPromise<DocumentSnapshot>();
    readDocument(*core_, ref, {}, promise);
    return promise->future();
  }

  QFuture<QuerySnapshot> get(const Query& query) override {
    fsv1::RunQueryRequest req;
    try {
      EncodedQuery q = encodeQuery(query, core_->db);
      req.set_parent(q.parent);
      *req.mutable_structured_query() = std::move(q.query);
    } catch (const FirestoreException& e) {
      return failed<QuerySnapshot>(e);
    }
    auto promise = newPromise<QuerySnapshot>();
    core_->readAll<fsv1::RunQueryResponse, QuerySnapshot>(
        std::move(req),
        [](AsyncStub* s, grpc::ClientContext* c, const fsv1::RunQueryRequest* r,
           grpc::ClientReadReactor<fsv1::RunQueryResponse>* re) { s->RunQuery(c, r, re); },
        [db = core_->db](fsv1::RunQueryResponse& r, QuerySnapshot& snap) {
          if (!r.has_document()) return;
          DocumentChange change;
          change.document = decodeDocument(r.document(), db);
          change.newIndex = static_cast<int>(snap.documents.size());
          snap.documents.push_back(change.document);
          snap.changes.push_back(std::move(change));
        },
        [promise](Core&, const grpc::Status& status, QuerySnapshot& snap) {
          if (!status.ok()) return fail(*promise, toException(status));
          promise->addResult(std::move(snap));
          promise->finish();
        });
    return promise->future();
  }

  QFuture<void> set(const DocumentReference& ref, const QVariantMap& data, SetMode mode) override {
    return commit(WriteBatch().set(ref, data, mode));
  }
  QFuture<void> update(const DocumentReference& ref, const QVariantMap& fields) override {
    return commit(WriteBatch().update(ref, fields));
  }
  QFuture<void> updateFields(const DocumentReference& ref, const FieldUpdates& fields) override {
    return commit(WriteBatch().updateFields(ref, fields));
  }
  QFuture<void> remove(const DocumentReference& ref) override { return commit(WriteBatch().remove(ref)); }

  QFuture<void> commit(const WriteBatch& batch) override {
    if (batch.size() > WriteBatch::kMaxWrites)
      return failed<void>(FirestoreException(
          code::kInvalidArgument, QStringLiteral("A write batch holds at most %1 writes; this one holds %2.")
                                      .arg(WriteBatch::kMaxWrites)
                                      .arg(batch.size())));
    auto promise = newPromise<void>();
    commitWrites(*core_, batch, {}, promise);
    return promise->future();
  }

  QFuture<void> runTransaction(TransactionFunction function, int maxAttempts) override {
    auto promise = newPromise<void>();
    runAttempts(core_, std::move(function), std::max(1, maxAttempts), promise);
    return promise->future();
  }

  ListenerRegistration listen(const DocumentReference& ref, DocumentListener onSnapshot,
                              ErrorListener onError) override {
    return listen(ref, std::move(onSnapshot), std::move(onError), ListenOptions{});
  }
  ListenerRegistration listen(const Query& query, QueryListener onSnapshot, ErrorListener onError) override {
    return listen(query, std::move(onSnapshot), std::move(onError), ListenOptions{});
  }
  ListenerRegistration listen(const DocumentReference& ref, DocumentListener onSnapshot,
                              ErrorListener onError, ListenOptions options) override {
    const int id = core_->watch->addDocument(ref, std::move(onSnapshot), std::move(onError), options);
    return registration(id);
  }
  ListenerRegistration listen(const Query& query, QueryListener onSnapshot, ErrorListener onError,
                              ListenOptions options) override {
    const int id = core_->watch->addQuery(query, std::move(onSnapshot), std::move(onError), options);
    return registration(id);
  }

 private:
  ListenerRegistration registration(int id) {
    std::weak_ptr<Core> weak = core_;
    return ListenerRegistration([weak, id] {
      if (auto core = weak.lock(); core && core->watch) core->watch->remove(id);
    });
  }

  // Each attempt: begin (naming the aborted one it retries), run the function, commit. Only an
  // aborted commit is tried again; any other failure ends the transaction. Before another
  // attempt the client waits a growing, randomly spread pause: on a database that locks what a
  // transaction reads, two transactions that abort each other and start again at once would
  // otherwise meet again every time.
  static QCoro::Task<> runAttempts(std::weak_ptr<Core> weak, TransactionFunction function, int maxAttempts,
                                   std::shared_ptr<QPromise<void>> promise) {
    std::string previous;
    FirestoreException last(code::kAborted, QStringLiteral("The transaction was aborted."));
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
      if (attempt > 0) co_await QCoro::sleepFor(retryPause(attempt));
      std::string id;
      try {
        auto core = weak.lock();
        if (!core) break;
        auto begun = beginTransaction(*core, previous);
        core.reset();
        id = co_await begun;
      } catch (const FirestoreException& e) {
        fail(*promise, e);
        co_return;
      }
      TransactionImpl txn(weak, id);
      try {
        co_await function(txn);
      } catch (const FirestoreException& e) {
        if (auto core = weak.lock()) rollback(*core, id);
        fail(*promise, e);
        co_return;
      } catch (const std::exception& e) {
        if (auto core = weak.lock()) rollback(*core, id);
        promise->setException(std::current_exception());
        promise->finish();
        co_return;
      } catch (...) {
        if (auto core = weak.lock()) rollback(*core, id);
        promise->setException(std::current_exception());
        promise->finish();
        co_return;
      }
      auto core = weak.lock();
      if (!core) break;
      if (txn.writes().size() > WriteBatch::kMaxWrites) {
        rollback(*core, id);
        fail(*promise,
             FirestoreException(
                 code::kInvalidArgument,
                 QStringLiteral("A transaction writes at most %1 documents.").arg(WriteBatch::kMaxWrites)));
        co_return;
      }
      auto committed = newPromise<void>();
      commitWrites(*core, txn.writes(), id, committed);
      core.reset();
      try {
        co_await committed->future();
        promise->finish();
        co_return;
      } catch (const FirestoreException& e) {
        if (e.code() != QLatin1String(code::kAborted)) {
          fail(*promise, e);
          co_return;
        }
        last = e;
        previous = id;
      }
    }
    if (!weak.lock()) last = FirestoreException(code::kCancelled, QStringLiteral("The client is closed."));
    fail(*promise, last);
  }

  // 100 ms after the first abort, growing by half each time, each spread at random over half to
  // one and a half of itself.
  static std::chrono::milliseconds retryPause(int attempt) {
    double base = 100;
    for (int i = 1; i < attempt; ++i) base *= 1.5;
    base = std::min(base, 5000.0);
    return std::chrono::milliseconds(
        static_cast<int>(base * (0.5 + QRandomGenerator::global()->generateDouble())));
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Firestore> createGrpcFirestore(ClientOptions options) {
  return std::make_unique<GrpcFirestore>(std::move(options));
}

}  // namespace vantor::firestore
