#include "core/backend_gate.h"

#include "vantor/backend/auth.h"
#include "vantor/backend/storage.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

BackendGate::BackendGate(QFuture<void> backendReady, QPointer<QObject> alive, QObject* parent)
    : QObject(parent), alive_(std::move(alive)) {
  if (backendReady.isFinished()) {
    open_ = true;
    return;
  }
  connect(&watcher_, &QFutureWatcherBase::finished, this, &BackendGate::open);
  watcher_.setFuture(backendReady);
}

void BackendGate::whenOpen(std::function<void()> call, std::function<void()> drop) {
  if (open_) {
    call();
    return;
  }
  held_.emplace_back(std::move(call), std::move(drop));
}

void BackendGate::open() {
  if (open_) return;
  open_ = true;
  // A call made while these run finds the gate open and goes straight through, after them.
  auto held = std::exchange(held_, {});
  for (auto& [call, drop] : held) {
    if (alive_) {
      call();
    } else if (drop) {
      drop();
    }
  }
}

namespace {

using namespace firestore;

class GatedDatabase final : public Firestore {
 public:
  GatedDatabase(Firestore& database, BackendGate& gate) : database_(database), gate_(gate) {}

  void setTokenProvider(TokenProvider provider) override { database_.setTokenProvider(std::move(provider)); }
  void setTokenRefresher(TokenRefresher refresher) override {
    database_.setTokenRefresher(std::move(refresher));
  }

  QFuture<DocumentSnapshot> get(const DocumentReference& ref) override {
    return gate_.after<DocumentSnapshot>([this, ref] { return database_.get(ref); });
  }
  QFuture<QuerySnapshot> get(const Query& query) override {
    return gate_.after<QuerySnapshot>([this, query] { return database_.get(query); });
  }
  QFuture<void> set(const DocumentReference& ref, const QVariantMap& data, SetMode mode) override {
    return gate_.after<void>([this, ref, data, mode] { return database_.set(ref, data, mode); });
  }
  QFuture<void> update(const DocumentReference& ref, const QVariantMap& fields) override {
    return gate_.after<void>([this, ref, fields] { return database_.update(ref, fields); });
  }
  QFuture<void> updateFields(const DocumentReference& ref, const FieldUpdates& fields) override {
    return gate_.after<void>([this, ref, fields] { return database_.updateFields(ref, fields); });
  }
  QFuture<void> remove(const DocumentReference& ref) override {
    return gate_.after<void>([this, ref] { return database_.remove(ref); });
  }
  QFuture<void> commit(const WriteBatch& batch) override {
    return gate_.after<void>([this, batch] { return database_.commit(batch); });
  }
  QFuture<void> runTransaction(TransactionFunction function, int maxAttempts) override {
    return gate_.after<void>([this, function = std::move(function), maxAttempts] {
      return database_.runTransaction(function, maxAttempts);
    });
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
    return listenAfterGate([this, ref, onSnapshot = std::move(onSnapshot), onError = std::move(onError),
                            options] { return database_.listen(ref, onSnapshot, onError, options); });
  }
  ListenerRegistration listen(const Query& query, QueryListener onSnapshot, ErrorListener onError,
                              ListenOptions options) override {
    return listenAfterGate([this, query, onSnapshot = std::move(onSnapshot), onError = std::move(onError),
                            options] { return database_.listen(query, onSnapshot, onError, options); });
  }

 private:
  // A listener asked for while the gate is shut starts once it opens, unless it was removed first.
  ListenerRegistration listenAfterGate(std::function<ListenerRegistration()> start) {
    if (gate_.isOpen()) return start();
    struct Pending {
      bool removed = false;
      ListenerRegistration started;
    };
    auto pending = std::make_shared<Pending>();
    gate_.whenOpen([pending, start = std::move(start)] {
      if (!pending->removed) pending->started = start();
    });
    return ListenerRegistration([pending] {
      pending->removed = true;
      pending->started.remove();
    });
  }

  Firestore& database_;
  BackendGate& gate_;
};

class GatedAuth final : public backend::FirebaseAuthApi {
 public:
  GatedAuth(backend::FirebaseAuthApi& auth, BackendGate& gate) : auth_(auth), gate_(gate) {}

  QFuture<void> ready() override { return auth_.ready(); }
  std::optional<backend::AuthUser> currentUser() const override { return auth_.currentUser(); }
  QString cachedIdToken() const override { return auth_.cachedIdToken(); }
  void setAuthStateListener(std::function<void(std::optional<backend::AuthUser>)> listener) override {
    auth_.setAuthStateListener(std::move(listener));
  }

  QFuture<QString> idToken(bool forceRefresh) override {
    return gate_.after<QString>([this, forceRefresh] { return auth_.idToken(forceRefresh); });
  }
  QFuture<QVariantMap> idTokenClaims(bool forceRefresh) override {
    return gate_.after<QVariantMap>([this, forceRefresh] { return auth_.idTokenClaims(forceRefresh); });
  }
  QFuture<backend::AuthUser> signInWithCustomToken(const QString& customToken) override {
    return gate_.after<backend::AuthUser>(
        [this, customToken] { return auth_.signInWithCustomToken(customToken); });
  }
  // Asks nothing of the backend, but keeps its place behind a sign-in that waits.
  QFuture<void> signOut() override {
    return gate_.after<void>([this] { return auth_.signOut(); });
  }

 private:
  backend::FirebaseAuthApi& auth_;
  BackendGate& gate_;
};

class GatedStorage final : public backend::FirebaseStorageApi {
 public:
  GatedStorage(backend::FirebaseStorageApi& storage, BackendGate& gate) : storage_(storage), gate_(gate) {}

  QFuture<void> deleteObject(const QString& path) override {
    return gate_.after<void>([this, path] { return storage_.deleteObject(path); });
  }
  QFuture<QVariant> callFunction(const QString& name, const QVariantMap& data) override {
    return gate_.after<QVariant>([this, name, data] { return storage_.callFunction(name, data); });
  }

 private:
  backend::FirebaseStorageApi& storage_;
  BackendGate& gate_;
};

}  // namespace

std::unique_ptr<Firestore> gatedDatabase(Firestore& database, BackendGate& gate) {
  return std::make_unique<GatedDatabase>(database, gate);
}

std::unique_ptr<backend::FirebaseAuthApi> gatedAuth(backend::FirebaseAuthApi& auth, BackendGate& gate) {
  return std::make_unique<GatedAuth>(auth, gate);
}

std::unique_ptr<backend::FirebaseStorageApi> gatedStorage(backend::FirebaseStorageApi& storage,
                                                          BackendGate& gate) {
  return std::make_unique<GatedStorage>(storage, gate);
}

}  // namespace vantor
