// A document database that hands every call to another one. Tests derive from it to watch or
// change the few calls they care about and leave the rest to the real client.
#pragma once

#include "vantor/firestore/firestore.h"

namespace vantor::testing {

class ForwardingDatabase : public firestore::Firestore {
 public:
  explicit ForwardingDatabase(firestore::Firestore& inner) : inner_(inner) {}

  void setTokenProvider(TokenProvider provider) override { inner_.setTokenProvider(std::move(provider)); }
  void setTokenRefresher(TokenRefresher refresher) override {
    inner_.setTokenRefresher(std::move(refresher));
  }
  QFuture<firestore::DocumentSnapshot> get(const firestore::DocumentReference& ref) override {
    return inner_.get(ref);
  }
  QFuture<firestore::QuerySnapshot> get(const firestore::Query& query) override { return inner_.get(query); }
  QFuture<void> set(const firestore::DocumentReference& ref, const QVariantMap& data,
                    firestore::SetMode mode) override {
    return inner_.set(ref, data, mode);
  }
  QFuture<void> update(const firestore::DocumentReference& ref, const QVariantMap& fields) override {
    return inner_.update(ref, fields);
  }
  QFuture<void> updateFields(const firestore::DocumentReference& ref,
                             const firestore::FieldUpdates& fields) override {
    return inner_.updateFields(ref, fields);
  }
  QFuture<void> remove(const firestore::DocumentReference& ref) override { return inner_.remove(ref); }
  QFuture<void> commit(const firestore::WriteBatch& batch) override { return inner_.commit(batch); }
  QFuture<void> runTransaction(firestore::TransactionFunction function, int maxAttempts) override {
    return inner_.runTransaction(std::move(function), maxAttempts);
  }
  firestore::ListenerRegistration listen(const firestore::DocumentReference& ref,
                                         firestore::DocumentListener onSnapshot,
                                         firestore::ErrorListener onError) override {
    return inner_.listen(ref, std::move(onSnapshot), std::move(onError));
  }
  firestore::ListenerRegistration listen(const firestore::Query& query, firestore::QueryListener onSnapshot,
                                         firestore::ErrorListener onError) override {
    return inner_.listen(query, std::move(onSnapshot), std::move(onError));
  }
  firestore::ListenerRegistration listen(const firestore::DocumentReference& ref,
                                         firestore::DocumentListener onSnapshot,
                                         firestore::ErrorListener onError,
                                         firestore::ListenOptions options) override {
    return inner_.listen(ref, std::move(onSnapshot), std::move(onError), options);
  }
  firestore::ListenerRegistration listen(const firestore::Query& query, firestore::QueryListener onSnapshot,
                                         firestore::ErrorListener onError,
                                         firestore::ListenOptions options) override {
    return inner_.listen(query, std::move(onSnapshot), std::move(onError), options);
  }

 protected:
  firestore::Firestore& inner() { return inner_; }

 private:
  firestore::Firestore& inner_;
};

}  // namespace vantor::testing
