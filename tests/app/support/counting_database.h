// A document database that hands every call to a real one and keeps count of the calls, for
// tests that must see how many reads, writes and commits a screen made; it can also make chosen
// writes fail as a broken connection would.
#pragma once

#include <QPromise>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "forwarding_database.h"

namespace vantor::testing {

class CountingDatabase final : public ForwardingDatabase {
 public:
  using Failure = std::optional<firestore::FirestoreException>;

  explicit CountingDatabase(firestore::Firestore& inner) : ForwardingDatabase(inner) {}

  // Read documents (their paths), in the order asked.
  QStringList documentReads;
  int queryReads = 0;
  // Updates and sets of single documents (their paths).
  QStringList documentWrites;
  // The number of writes of each committed batch, in order (failed commits included).
  std::vector<int> commits;
  int transactions = 0;

  // When set, decides for each commit (numbered from 1) or document update whether it fails
  // instead of reaching the database.
  std::function<Failure(int commitNumber, const firestore::WriteBatch&)> failCommit;
  std::function<Failure(const firestore::DocumentReference&)> failUpdate;

  QFuture<firestore::DocumentSnapshot> get(const firestore::DocumentReference& ref) override {
    documentReads << ref.path();
    return inner().get(ref);
  }
  QFuture<firestore::QuerySnapshot> get(const firestore::Query& query) override {
    ++queryReads;
    return inner().get(query);
  }
  QFuture<void> set(const firestore::DocumentReference& ref, const QVariantMap& data,
                    firestore::SetMode mode) override {
    documentWrites << ref.path();
    return inner().set(ref, data, mode);
  }
  QFuture<void> update(const firestore::DocumentReference& ref, const QVariantMap& fields) override {
    documentWrites << ref.path();
    if (failUpdate) {
      if (Failure failure = failUpdate(ref)) return failed(*failure);
    }
    return inner().update(ref, fields);
  }
  QFuture<void> updateFields(const firestore::DocumentReference& ref,
                             const firestore::FieldUpdates& fields) override {
    documentWrites << ref.path();
    if (failUpdate) {
      if (Failure failure = failUpdate(ref)) return failed(*failure);
    }
    return inner().updateFields(ref, fields);
  }
  QFuture<void> remove(const firestore::DocumentReference& ref) override {
    documentWrites << ref.path();
    return inner().remove(ref);
  }
  QFuture<void> commit(const firestore::WriteBatch& batch) override {
    commits.push_back(batch.size());
    if (failCommit) {
      if (Failure failure = failCommit(static_cast<int>(commits.size()), batch)) return failed(*failure);
    }
    return inner().commit(batch);
  }
  QFuture<void> runTransaction(firestore::TransactionFunction function, int maxAttempts) override {
    ++transactions;
    return inner().runTransaction(std::move(function), maxAttempts);
  }

  // How many reads named this path.
  int readsOf(const QString& path) const { return static_cast<int>(documentReads.count(path)); }

 private:
  static QFuture<void> failed(const firestore::FirestoreException& failure) {
    QPromise<void> promise;
    promise.start();
    promise.setException(failure);
    promise.finish();
    return promise.future();
  }
};

}  // namespace vantor::testing
