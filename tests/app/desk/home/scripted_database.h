// The device's real database client with a few things the tests can make go wrong: the next
// reads or commits fail, and a document's live stream is refused (now, or as soon as it is
// opened). It also notes the size of every batch committed.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "forwarding_database.h"

namespace vantor::testing {

class ScriptedDatabase final : public ForwardingDatabase {
 public:
  explicit ScriptedDatabase(firestore::Firestore& real) : ForwardingDatabase(real) {}

  // The next `count` one-off document reads fail with this code.
  void failDocumentReads(int count, const QString& code = QStringLiteral("unavailable"));
  // The next `count` commits fail with this code (nothing is written).
  void failCommits(int count, const QString& code = QStringLiteral("unavailable"));
  // Ends the live streams of the document at `path` that are open now with a failure.
  void refuseDocumentStreams(const QString& path, const QString& code);
  // The next `count` live streams opened on a document fail at once with this code.
  void refuseNextDocumentStreams(int count, const QString& code);

  // How many documents each batch handed on to the database writes, in order (the ones scripted
  // to fail are not counted).
  const std::vector<int>& committedBatchSizes() const { return committedBatchSizes_; }
  // Live document streams opened so far.
  int documentStreamsOpened() const { return documentStreamsOpened_; }
  // One-off document reads asked for so far.
  int documentReads() const { return documentReads_; }

  using ForwardingDatabase::get;
  using ForwardingDatabase::listen;
  QFuture<firestore::DocumentSnapshot> get(const firestore::DocumentReference& ref) override;
  QFuture<void> commit(const firestore::WriteBatch& batch) override;
  firestore::ListenerRegistration listen(const firestore::DocumentReference& ref,
                                         firestore::DocumentListener onSnapshot,
                                         firestore::ErrorListener onError) override;

 private:
  struct Stream {
    QString path;
    firestore::ListenerRegistration real;
    firestore::ErrorListener onError;
    bool open = true;
  };

  int failingReads_ = 0;
  QString readFailure_;
  int failingCommits_ = 0;
  QString commitFailure_;
  int refusedStreams_ = 0;
  QString streamRefusal_;
  int documentStreamsOpened_ = 0;
  int documentReads_ = 0;
  std::vector<int> committedBatchSizes_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace vantor::testing
