#include "deferred_firestore.h"

#include <QDebug>

namespace vantor::firestore {
namespace {

// What stands in for a client that could not be made.
class UnavailableFirestore final : public Firestore {
 public:
  UnavailableFirestore(QString reason, DeferredFirestore::Poster poster)
      : failure_(QString::fromLatin1(code::kUnavailable), std::move(reason)), poster_(std::move(poster)) {}

  void setTokenProvider(TokenProvider) override {}
  void setTokenRefresher(TokenRefresher) override {}

  QFuture<DocumentSnapshot> get(const DocumentReference&) override { return failed<DocumentSnapshot>(); }
  QFuture<QuerySnapshot> get(const Query&) override { return failed<QuerySnapshot>(); }
  QFuture<void> set(const DocumentReference&, const QVariantMap&, SetMode) override { return failed<void>(); }
  QFuture<void> update(const DocumentReference&, const QVariantMap&) override { return failed<void>(); }
  QFuture<void> updateFields(const DocumentReference&, const FieldUpdates&) override {
    return failed<void>();
  }
  QFuture<void> remove(const DocumentReference&) override { return failed<void>(); }
  QFuture<void> commit(const WriteBatch&) override { return failed<void>(); }
  QFuture<void> runTransaction(TransactionFunction, int) override { return failed<void>(); }
  ListenerRegistration listen(const DocumentReference&, DocumentListener, ErrorListener onError) override {
    return failedListener(std::move(onError));
  }
  ListenerRegistration listen(const Query&, QueryListener, ErrorListener onError) override {
    return failedListener(std::move(onError));
  }

 private:
  template <typename T>
  QFuture<T> failed() const {
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(failure_));
  }

  // The failure reaches the listener after `listen` has returned, unless it was removed first.
  ListenerRegistration failedListener(ErrorListener onError) {
    auto active = std::make_shared<bool>(true);
    if (onError) {
      poster_([active, onError = std::move(onError), failure = failure_] {
        if (*active) onError(failure);
      });
    }
    return ListenerRegistration([active] { *active = false; });
  }

  FirestoreException failure_;
  DeferredFirestore::Poster poster_;
};

}  // namespace

DeferredFirestore::DeferredFirestore(Factory factory, Poster poster)
    : factory_(std::move(factory)), poster_(std::move(poster)) {}

DeferredFirestore::~DeferredFirestore() = default;

Firestore& DeferredFirestore::client() {
  if (client_) return *client_;
  try {
    client_ = factory_();
  } catch (const FirestoreException& failure) {
    qWarning().noquote() << "cloud_firestore: the document database client could not be made:"
                         << failure.message();
    client_ = std::make_unique<UnavailableFirestore>(failure.message(), poster_);
  }
  if (tokenProvider_) client_->setTokenProvider(std::exchange(tokenProvider_, {}));
  if (tokenRefresher_) client_->setTokenRefresher(std::exchange(tokenRefresher_, {}));
  return *client_;
}

void DeferredFirestore::setTokenProvider(TokenProvider provider) {
  if (client_) {
    client_->setTokenProvider(std::move(provider));
  } else {
    tokenProvider_ = std::move(provider);
  }
}

void DeferredFirestore::setTokenRefresher(TokenRefresher refresher) {
  if (client_) {
    client_->setTokenRefresher(std::move(refresher));
  } else {
    tokenRefresher_ = std::move(refresher);
  }
}

QFuture<DocumentSnapshot> DeferredFirestore::get(const DocumentReference& ref) { return client().get(ref); }
QFuture<QuerySnapshot> DeferredFirestore::get(const Query& query) { return client().get(query); }
QFuture<void> DeferredFirestore::set(const DocumentReference& ref, const QVariantMap& data, SetMode mode) {
  return client().set(ref, data, mode);
}
QFuture<void> DeferredFirestore::update(const DocumentReference& ref, const QVariantMap& fields) {
  return client().update(ref, fields);
}
QFuture<void> DeferredFirestore::updateFields(const DocumentReference& ref, const FieldUpdates& fields) {
  return client().updateFields(ref, fields);
}
QFuture<void> DeferredFirestore::remove(const DocumentReference& ref) { return client().remove(ref); }
QFuture<void> DeferredFirestore::commit(const WriteBatch& batch) { return client().commit(batch); }
QFuture<void> DeferredFirestore::runTransaction(TransactionFunction function, int maxAttempts) {
  return client().runTransaction(std::move(function), maxAttempts);
}
ListenerRegistration DeferredFirestore::listen(const DocumentReference& ref, DocumentListener onSnapshot,
                                               ErrorListener onError) {
  return client().listen(ref, std::move(onSnapshot), std::move(onError));
}
ListenerRegistration DeferredFirestore::listen(const Query& query, QueryListener onSnapshot,
                                               ErrorListener onError) {
  return client().listen(query, std::move(onSnapshot), std::move(onError));
}
ListenerRegistration DeferredFirestore::listen(const DocumentReference& ref, DocumentListener onSnapshot,
                                               ErrorListener onError, ListenOptions options) {
  return client().listen(ref, std::move(onSnapshot), std::move(onError), options);
}
ListenerRegistration DeferredFirestore::listen(const Query& query, QueryListener onSnapshot,
                                               ErrorListener onError, ListenOptions options) {
  return client().listen(query, std::move(onSnapshot), std::move(onError), options);
}

}  // namespace vantor::firestore
