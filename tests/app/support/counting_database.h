// A document database that hands every call to a real one and keeps count of the calls, for
// tests that must see how many reads, writes and commits a screen made; it can also make chosen
// writes fail as a broken connection would, or lose their answers.
#pragma once

#include <QPromise>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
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

  // While set, every read, write, commit and transaction fails at once with "unavailable", as
  // with the server out of reach (live listeners are left as they are).
  bool offline = false;

  // When set, decides for each document update whether its answer is lost: after the database
  // took the write (the answer never came back), or before (the write never reached it). Either
  // way the caller's wait ends as the client's own time limit would end it, with
  // "deadline-exceeded" after `lostAnswerWait`.
  enum class LostAnswer { None, AfterWrite, BeforeWrite };
  std::function<LostAnswer(const firestore::DocumentReference&)> loseUpdate;
  std::chrono::milliseconds lostAnswerWait{3000};

  QFuture<firestore::DocumentSnapshot> get(const firestore::DocumentReference& ref) override {
    documentReads << ref.path();
    if (offline) return unreachable<firestore::DocumentSnapshot>();
    return inner().get(ref);
  }
  QFuture<firestore::QuerySnapshot> get(const firestore::Query& query) override {
    ++queryReads;
    if (offline) return unreachable<firestore::QuerySnapshot>();
    return inner().get(query);
  }
  QFuture<void> set(const firestore::DocumentReference& ref, const QVariantMap& data,
                    firestore::SetMode mode) override {
    documentWrites << ref.path();
    if (offline) return unreachable<void>();
    return inner().set(ref, data, mode);
  }
  QFuture<void> update(const firestore::DocumentReference& ref, const QVariantMap& fields) override {
    documentWrites << ref.path();
    if (failUpdate) {
      if (Failure failure = failUpdate(ref)) return failed(*failure);
    }
    if (offline) return unreachable<void>();
    const LostAnswer lost = loseUpdate ? loseUpdate(ref) : LostAnswer::None;
    if (lost == LostAnswer::None) return inner().update(ref, fields);
    if (lost == LostAnswer::AfterWrite) inner().update(ref, fields);
    return timedOut();
  }
  QFuture<void> updateFields(const firestore::DocumentReference& ref,
                             const firestore::FieldUpdates& fields) override {
    documentWrites << ref.path();
    if (failUpdate) {
      if (Failure failure = failUpdate(ref)) return failed(*failure);
    }
    if (offline) return unreachable<void>();
    return inner().updateFields(ref, fields);
  }
  QFuture<void> remove(const firestore::DocumentReference& ref) override {
    documentWrites << ref.path();
    if (offline) return unreachable<void>();
    return inner().remove(ref);
  }
  QFuture<void> commit(const firestore::WriteBatch& batch) override {
    commits.push_back(batch.size());
    if (failCommit) {
      if (Failure failure = failCommit(static_cast<int>(commits.size()), batch)) return failed(*failure);
    }
    if (offline) return unreachable<void>();
    return inner().commit(batch);
  }
  QFuture<void> runTransaction(firestore::TransactionFunction function, int maxAttempts) override {
    ++transactions;
    if (offline) return unreachable<void>();
    return inner().runTransaction(std::move(function), maxAttempts);
  }

  // How many reads named this path.
  int readsOf(const QString& path) const { return static_cast<int>(documentReads.count(path)); }

 private:
  QFuture<void> timedOut() const {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(lostAnswerWait, [promise] {
      promise->setException(firestore::FirestoreException(
          QString::fromLatin1(firestore::code::kDeadlineExceeded), QStringLiteral("Deadline Exceeded")));
      promise->finish();
    });
    return promise->future();
  }

  template <typename T>
  static QFuture<T> unreachable() {
    QPromise<T> promise;
    promise.start();
    promise.setException(firestore::FirestoreException(QString::fromLatin1(firestore::code::kUnavailable),
                                                       QStringLiteral("failed to connect to all addresses")));
    promise.finish();
    return promise.future();
  }

  static QFuture<void> failed(const firestore::FirestoreException& failure) {
    QPromise<void> promise;
    promise.start();
    promise.setException(failure);
    promise.finish();
    return promise.future();
  }
};

}  // namespace vantor::testing
