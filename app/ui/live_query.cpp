#include "ui/live_query.h"

#include <QDebug>
#include <QPointer>

namespace vantor {

LiveQuery::LiveQuery(QObject* parent) : QObject(parent) {
  reopen_.setSingleShot(true);
  connect(&reopen_, &QTimer::timeout, this, &LiveQuery::listen);
}

LiveQuery::~LiveQuery() { registration_.remove(); }

void LiveQuery::start(firestore::Firestore& database, firestore::Query query, std::optional<Retry> retry) {
  stop();
  database_ = &database;
  query_ = std::move(query);
  retry_ = retry;
  nextPause_ = retry ? retry->first : std::chrono::milliseconds(0);
  listen();
}

void LiveQuery::stop() {
  registration_.remove();
  reopen_.stop();
  database_ = nullptr;
  query_.reset();
  const bool wasLoaded = last_.has_value();
  last_.reset();
  fromCache_ = false;
  setDown(false);
  updateStale();
  if (wasLoaded) emit loadedChanged();
}

void LiveQuery::listen() {
  if (!database_ || !query_) return;
  QPointer<LiveQuery> self(this);
  listenerDelivered_ = false;
  registration_ = database_->listen(
      *query_,
      [self](const firestore::QuerySnapshot& snapshot) {
        if (!self) return;
        // Not current: the last result stays as it was.
        if (snapshot.metadata.fromCache) return self->setFromCache(true);
        // Current again with nothing changed: only the state changes. The first snapshot of a
        // listener is its whole result, empty or not.
        const bool onlyCurrentAgain = self->listenerDelivered_ && snapshot.changes.isEmpty();
        self->listenerDelivered_ = true;
        const bool first = !self->last_.has_value();
        self->last_ = snapshot;
        if (self->retry_) self->nextPause_ = self->retry_->first;
        self->setDown(false);
        if (self) self->setFromCache(false);
        if (!self) return;
        if (first) emit self->loadedChanged();
        if (!onlyCurrentAgain) emit self->snapshot(snapshot);
      },
      [self](const firestore::FirestoreException& failure) {
        if (!self) return;
        qDebug().noquote() << "live query failed:" << failure.what();
        emit self->failed(failure);
        if (!self || !self->database_) return;
        if (!self->retry_) {
          // Over for good: what the screen shows now is its failure, not a stale list.
          self->setFromCache(false);
          return;
        }
        self->setDown(true);
        self->reopen_.start(self->nextPause_);
        self->nextPause_ = std::min(self->nextPause_ * 2, self->retry_->longest);
      },
      firestore::ListenOptions{/*includeMetadataChanges=*/true});
}

void LiveQuery::setDown(bool down) {
  if (down == down_) return;
  down_ = down;
  emit downChanged();
  updateStale();
}

void LiveQuery::setFromCache(bool fromCache) {
  if (fromCache == fromCache_) return;
  fromCache_ = fromCache;
  updateStale();
}

void LiveQuery::updateStale() {
  const bool stale = database_ && (down_ || fromCache_);
  if (stale == stale_) return;
  stale_ = stale;
  emit staleChanged();
}

}  // namespace vantor
