// The pharmacy's unread order events: a patient who chose another pharmacy (a notice card and a
// blue-grey bar) or cancelled a request (an orange bar). Each event is announced once and then
// marked read with the device's time, in write batches.
#include <QDateTime>
#include <QDebug>

#include <algorithm>

#include "core/app_translations.h"
#include "desk/records/order_event.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"
#include "pharmacist_home_screen_state.h"

namespace vantor {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::WriteBatch;

namespace {

QString canceledMessage(int count) {
  if (count == 1) return appText(QStringLiteral("تم إلغاء طلب بحث من قبل المريض وإزالة بطاقته."));
  return appText(QStringLiteral("تم إلغاء ") + QString::number(count) +
                 QStringLiteral(" طلبات بحث من قبل المرضى وإزالة بطاقاتها."));
}

QString selectedElsewhereMessage(int count) {
  if (count == 1) return appText(QStringLiteral("تم اختيار صيدلية أخرى من قبل المريض"));
  return appText(QStringLiteral("تم اختيار صيدليات أخرى في ") + QString::number(count) +
                 QStringLiteral(" طلبات"));
}

}  // namespace

void PharmacistHomeScreenState::startRespondedOrdersListener() {
  if (pharmacistId_.isEmpty()) {
    orderEvents_.stop();
    return;
  }
  // A stream that fails (the connection, an expired identity token) is opened again.
  orderEvents_.start(*services().database, unreadOrderEventsQuery(pharmacistId_), LiveQuery::Retry{});
}

QCoro::Task<> PharmacistHomeScreenState::processUnreadOrderEvents(QList<DocumentSnapshot> documents) {
  // Events that left the unread set were marked read: nothing need remember them any more.
  QSet<QString> unread;
  for (const DocumentSnapshot& document : documents) unread.insert(document.id());
  processedOrderEventIds_.intersect(unread);
  announcedOrderEventIds_.intersect(unread);

  QList<DocumentReference> toMark;
  QStringList handled;
  QStringList selectedElsewhere;
  int canceled = 0;
  for (const DocumentSnapshot& document : documents) {
    const OrderEvent event = OrderEvent::fromSnapshot(document);
    if (event.read) continue;
    const OrderEventKind kind = event.kind();
    if (kind != OrderEventKind::OrderCanceled && kind != OrderEventKind::SelectedElsewhere) continue;
    if (processedOrderEventIds_.contains(event.eventId)) continue;
    toMark << event.reference;
    handled << event.eventId;
    // An event whose marking failed earlier is marked again, but not announced again.
    if (announcedOrderEventIds_.contains(event.eventId)) continue;
    announcedOrderEventIds_.insert(event.eventId);
    if (kind == OrderEventKind::OrderCanceled)
      ++canceled;
    else
      selectedElsewhere << event.eventId;
  }
  if (handled.isEmpty()) co_return;
  // Before any wait: a snapshot arriving meanwhile does not handle them again.
  for (const QString& id : handled) processedOrderEventIds_.insert(id);

  if (!selectedElsewhere.isEmpty()) showSelectedElsewhereNoticeCards(selectedElsewhere);
  // Events that keep coming while their bar is up add to its count rather than queue more bars.
  if (canceled > 0)
    showCountMessage(MessageBars::Kind::Notice, QStringLiteral("order_canceled"), canceled, canceledMessage);
  if (!selectedElsewhere.isEmpty())
    showCountMessage(MessageBars::Kind::Info, QStringLiteral("selected_elsewhere"),
                     static_cast<int>(selectedElsewhere.size()), selectedElsewhereMessage);

  try {
    for (const WriteBatch& batch : orderEventsReadBatches(toMark, QDateTime::currentDateTime()))
      co_await guarded(services().database->commit(batch));
  } catch (const std::exception& failure) {
    // Still unread: the next snapshot that holds them marks them again.
    for (const QString& id : handled) processedOrderEventIds_.remove(id);
    qDebug().noquote() << QStringLiteral("تعذر تعليم أحداث الطلب كمقروءة: ") +
                              QString::fromUtf8(failure.what());
  }
}

QStringList PharmacistHomeScreenState::noticeCards() const {
  QStringList ids;
  for (const NoticeCard& card : noticeCards_) ids << card.eventId;
  return ids;
}

void PharmacistHomeScreenState::showSelectedElsewhereNoticeCards(const QStringList& eventIds) {
  const Clock::time_point until = Clock::now() + noticeCardLife_;
  for (const QString& id : eventIds) {
    auto card = std::find_if(noticeCards_.begin(), noticeCards_.end(),
                             [&](const NoticeCard& c) { return c.eventId == id; });
    if (card != noticeCards_.end())
      card->until = until;
    else
      noticeCards_.push_back({id, until});
  }
  emit noticeCardsChanged();
  if (!noticeCardTimer_.isActive()) noticeCardTimer_.start(noticeCardLife_);
}

// Each card goes when its own time is up; the timer then waits for the next one's.
void PharmacistHomeScreenState::removeExpiredNoticeCards() {
  const Clock::time_point now = Clock::now();
  const auto gone = std::remove_if(noticeCards_.begin(), noticeCards_.end(),
                                   [&](const NoticeCard& card) { return card.until <= now; });
  const bool changed = gone != noticeCards_.end();
  noticeCards_.erase(gone, noticeCards_.end());
  if (changed) emit noticeCardsChanged();
  if (noticeCards_.empty()) return;
  const auto next =
      std::min_element(noticeCards_.begin(), noticeCards_.end(),
                       [](const NoticeCard& a, const NoticeCard& b) { return a.until < b.until; });
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next->until - now);
  noticeCardTimer_.start(std::max(wait, std::chrono::milliseconds(1)));
}

}  // namespace vantor
