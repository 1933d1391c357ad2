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
  setDown(false);
  if (wasLoaded) emit loadedChanged();
}

void LiveQuery::listen() {
  if (!database_ || !query_) return;
  QPointer<LiveQuery> self(this);
  registration_ = database_->listen(
      *query_,
      [self](const firestore::QuerySnapshot& snapshot) {
        if (!self) return;
        const bool first = !self->last_.has_value();
        self->last_ = snapshot;
        if (self->retry_) self->nextPause_ = self->retry_->first;
        self->setDown(false);
        if (first) emit self->loadedChanged();
        emit self->snapshot(snapshot);
      },
      [self](const firestore::FirestoreException& failure) {
        if (!self) return;
        qDebug().noquote() << "live query failed:" << failure.what();
        emit self->failed(failure);
        if (!self || !self->retry_ || !self->database_) return;
        self->setDown(true);
        self->reopen_.start(self->nextPause_);
        self->nextPause_ = std::min(self->nextPause_ * 2, self->retry_->longest);
      });
}

void LiveQuery::setDown(bool down) {
  if (down == down_) return;
  down_ = down;
  emit downChanged();
}

}  // namespace vantor
