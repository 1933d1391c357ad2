// The requests the pharmacist has opened or acted on, kept per pharmacist in the local store.
// The set is bounded (what is still in the feed, and a few that left it), and written shortly
// after it changes rather than at every card opened.
#include <QDebug>

#include "core/session/store_keys.h"
#include "desk/feed/request_card.h"
#include "desk/feed/request_feed_state.h"
#include "ui/local_store.h"

namespace vantor {

void RequestFeedState::loadViewed() {
  viewedUnsaved_ = false;
  viewedWrite_.stop();
  viewedOrder_.clear();
  viewed_.clear();
  const QStringList stored =
      services().store->getStringList(keys::viewedBroadcastOrders(pharmacistId_)).value_or(QStringList());
  // A list written before the set was bounded may be long: its latest entries are the ones kept.
  for (qsizetype i = std::max<qsizetype>(0, stored.size() - kViewedLimit); i < stored.size(); ++i) {
    if (stored[i].isEmpty() || viewed_.contains(stored[i])) continue;
    viewed_.insert(stored[i]);
    viewedOrder_.push_back(stored[i]);
  }
  for (auto it = cards_.cbegin(); it != cards_.cend(); ++it)
    it.value()->setViewed(viewed_.contains(it.key()));
}

void RequestFeedState::markViewed(const QString& documentId) {
  if (documentId.isEmpty() || viewed_.contains(documentId)) return;
  viewed_.insert(documentId);
  viewedOrder_.push_back(documentId);
  if (RequestCard* card = cards_.value(documentId)) card->setViewed(true);
  // A key built from an empty identifier is only ever read.
  if (pharmacistId_.isEmpty()) return;
  viewedUnsaved_ = true;
  if (!viewedWrite_.isActive()) viewedWrite_.start();
}

QStringList RequestFeedState::boundedViewed() const {
  if (!feed_.loaded()) return viewedOrder_.mid(std::max<qsizetype>(0, viewedOrder_.size() - kViewedLimit));
  // Every request still listed, and the latest few of the others, in the set's order.
  qsizetype others = 0;
  for (const QString& id : viewedOrder_)
    if (!cards_.contains(id)) ++others;
  qsizetype othersToDrop = std::max<qsizetype>(0, others - kViewedOutsideFeedLimit);
  QStringList kept;
  kept.reserve(viewedOrder_.size() - othersToDrop);
  for (const QString& id : viewedOrder_) {
    if (!cards_.contains(id) && othersToDrop > 0) {
      --othersToDrop;
      continue;
    }
    kept.push_back(id);
  }
  return kept;
}

void RequestFeedState::flushViewed() {
  viewedWrite_.stop();
  if (!viewedUnsaved_) return;
  viewedUnsaved_ = false;
  viewedOrder_ = boundedViewed();
  viewed_ = QSet<QString>(viewedOrder_.cbegin(), viewedOrder_.cend());
  // A write the disk refuses keeps the marks in memory for this run; the next write tries again.
  services().store->setStringList(keys::viewedBroadcastOrders(pharmacistId_), viewedOrder_);
}

}  // namespace vantor
