// The document database as the plug-in publishes it: the client behind it is made at its first
// use, so that its library (gRPC and the database's messages, some megabytes of code) is not
// loaded into a program that never reads or writes a document — the welcome screen of a device
// nobody has signed in on. Setting the token provider or refresher does not count as a use: they
// are handed to the client once it is made. When the client cannot be made, every call fails
// with "unavailable" and every listener gets that failure, on the UI thread, as calls to a
// database that does not answer would. UI thread only, like the client.
#pragma once

#include <functional>
#include <memory>

#include "vantor/firestore/firestore.h"

namespace vantor::firestore {

class DeferredFirestore final : public Firestore {
 public:
  // Makes the client; throws (a FirestoreException, as a rule) when it cannot.
  using Factory = std::function<std::unique_ptr<Firestore>()>;
  // Runs a task on the UI thread later, in the order posted.
  using Poster = std::function<void(std::function<void()>)>;

  DeferredFirestore(Factory factory, Poster poster);
  ~DeferredFirestore() override;

  void setTokenProvider(TokenProvider provider) override;
  void setTokenRefresher(TokenRefresher refresher) override;

  QFuture<DocumentSnapshot> get(const DocumentReference& ref) override;
  QFuture<QuerySnapshot> get(const Query& query) override;
  QFuture<void> set(const DocumentReference& ref, const QVariantMap& data, SetMode mode) override;
  QFuture<void> update(const DocumentReference& ref, const QVariantMap& fields) override;
  QFuture<void> updateFields(const DocumentReference& ref, const FieldUpdates& fields) override;
  QFuture<void> remove(const DocumentReference& ref) override;
  QFuture<void> commit(const WriteBatch& batch) override;
  QFuture<void> runTransaction(TransactionFunction function, int maxAttempts) override;
  ListenerRegistration listen(const DocumentReference& ref, DocumentListener onSnapshot,
                              ErrorListener onError) override;
  ListenerRegistration listen(const Query& query, QueryListener onSnapshot, ErrorListener onError) override;
  ListenerRegistration listen(const DocumentReference& ref, DocumentListener onSnapshot,
                              ErrorListener onError, ListenOptions options) override;
  ListenerRegistration listen(const Query& query, QueryListener onSnapshot, ErrorListener onError,
                              ListenOptions options) override;

 private:
  Firestore& client();

  Factory factory_;
  Poster poster_;
  TokenProvider tokenProvider_;
  TokenRefresher tokenRefresher_;
  std::unique_ptr<Firestore> client_;
};

}  // namespace vantor::firestore
