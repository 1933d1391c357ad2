// One live query of the document database, shared by everyone who follows it: a list model and
// an alert can hang on the same stream. Starting it again replaces the previous listener, so
// there is never more than one per LiveQuery. With retrying on, a failed stream is opened again
// after a growing pause, and `down` says so meanwhile.
//
// `stale` says that what the query shows is not current: the stream failed, or it dropped or
// stopped answering (the database reconnects by itself) and the query's result is not back at a
// consistent point yet. The last result stays as it was meanwhile: no snapshot says that
// documents left because the stream did.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

#include "vantor/firestore/firestore.h"

namespace vantor {

class LiveQuery : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool down READ down NOTIFY downChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
  Q_PROPERTY(bool stale READ stale NOTIFY staleChanged)

 public:
  struct Retry {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};
  };

  explicit LiveQuery(QObject* parent = nullptr);
  ~LiveQuery() override;

  // Follows `query` from now on (the previous one, if any, stops first). Without `retry`, a
  // failure ends the stream for good.
  void start(firestore::Firestore& database, firestore::Query query,
             std::optional<Retry> retry = std::nullopt);
  void stop();
  bool active() const { return database_ != nullptr; }

  // The stream failed and is waiting to be opened again.
  bool down() const { return down_; }
  // A snapshot has arrived since the last start.
  bool loaded() const { return last_.has_value(); }
  // What the query shows (or, before its first snapshot, will show) is not current.
  bool stale() const { return stale_; }
  const std::optional<firestore::QuerySnapshot>& last() const { return last_; }

 signals:
  void snapshot(const vantor::firestore::QuerySnapshot& snapshot);
  // The stream failed (with retrying on, it will be opened again).
  void failed(const vantor::firestore::FirestoreException& failure);
  void downChanged();
  void loadedChanged();
  void staleChanged();

 private:
  void listen();
  void setDown(bool down);
  void setFromCache(bool fromCache);
  void updateStale();

  firestore::Firestore* database_ = nullptr;
  std::optional<firestore::Query> query_;
  std::optional<Retry> retry_;
  std::chrono::milliseconds nextPause_{0};
  firestore::ListenerRegistration registration_;
  std::optional<firestore::QuerySnapshot> last_;
  bool down_ = false;
  bool fromCache_ = false;  // the database said the result is not current
  bool stale_ = false;
  bool listenerDelivered_ = false;  // the present listener had a current snapshot
  QTimer reopen_;
};

}  // namespace vantor
