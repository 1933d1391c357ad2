// The pharmacist's answers to a request: a reply through the reply dialog, hiding a request the
// pharmacy cannot serve, and withdrawing a reply already given. A request with something in
// flight takes nothing more until it is done.
#include <QDebug>
#include <QPointer>
#include <QUrl>

#include "core/app_translations.h"
#include "core/data/action_outcomes.h"
#include "core/data/database_service.h"
#include "core/notify/analytics.h"
#include "desk/feed/reply_form.h"
#include "desk/feed/request_card.h"
#include "desk/feed/request_feed_state.h"
#include "desk/records/record_fields.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"
#include "ui/failures.h"

namespace vantor {

namespace {

const QUrl kReplyDialog(QStringLiteral("qrc:/Vantor/Desk/feed/ReplyDialog.qml"));

// Whether the order lists this pharmacy among those that replied (a reply's mark on the order;
// the reply itself is kept where only the backend reads it).
bool listsReply(const firestore::DocumentSnapshot& order, const QString& pharmacistId) {
  return order.exists() &&
         recordListContains(order.data().value(QStringLiteral("responded_pharmacy_ids")), pharmacistId);
}

DocumentTest listsReplyOf(const QString& pharmacistId) {
  return [pharmacistId](const firestore::DocumentSnapshot& order) { return listsReply(order, pharmacistId); };
}

DocumentTest listsNoReplyOf(const QString& pharmacistId) {
  return [pharmacistId](const firestore::DocumentSnapshot& order) {
    return order.exists() && !listsReply(order, pharmacistId);
  };
}

}  // namespace

void RequestFeedState::reply(const QString& documentId, int kind) {
  if (documentId.isEmpty() || kind < 0 || kind > 2) return;
  launch(respondToOrder(documentId, static_cast<ReplyKind>(kind)));
}

void RequestFeedState::markUnavailable(const QString& documentId) {
  if (documentId.isEmpty()) return;
  launch([](QPointer<RequestFeedState> self, QString id) -> QCoro::Task<> {
    const bool fold = co_await self->markOrderUnavailable(id);
    if (fold && self) self->collapse(id);
  }(QPointer<RequestFeedState>(this), documentId));
}

QCoro::Task<> RequestFeedState::respondToOrder(QString documentId, ReplyKind kind) {
  markViewed(documentId);
  const bool delivers = pharmacyDelivers();
  QVariantMap properties{{QStringLiteral("pharmacyDelivers"), delivers}};
  const QVariant answer = co_await guarded(kit().dialogs()->open(this, kReplyDialog, properties));
  if (!answer.isValid()) co_return;  // cancelled or dismissed
  const QVariantMap form = answer.toMap();
  // The dialog refuses a form like this itself; what it hands on is read the same way.
  const ReplyCheck check = checkReply(form.value(QStringLiteral("note")).toString(),
                                      form.value(QStringLiteral("fee")).toString(), delivers);
  if (!check.input) co_return;
  if (sending_.contains(documentId)) co_return;

  setSending(documentId, true);
  const int priority = static_cast<int>(kind);
  QPointer<RequestFeedState> alive(this);
  std::exception_ptr failure;
  DatabaseService service(services());
  try {
    const OutcomeCheck replied =
        documentCheck(*services().database, orderReference(documentId), listsReplyOf(pharmacistId_));
    QCoro::Task<> outcome =
        confirmedOutcome(*this,
                         withoutResult(service.respondToOrder(documentId, replyTypeText(kind), priority,
                                                              check.input->note, check.input->deliveryFee)),
                         replied);
    co_await std::move(outcome);
  } catch (...) {
    failure = std::current_exception();
  }

  if (!failure) {
    // Reported also when the screen went meanwhile.
    const bool deliversNow = alive ? alive->pharmacyDelivers() : delivers;
    logAppEvent(QStringLiteral("pharmacy_response_sent"),
                {{QStringLiteral("response_priority"), qint64(priority)},
                 {QStringLiteral("delivery_available"), qint64(deliversNow ? 1 : 0)}});
  }
  if (!alive) co_return;
  setSending(documentId, false);
  if (failure) {
    showMessage(MessageBars::Kind::Failure,
                appText(QStringLiteral("فشل إرسال الرد: ") + userFailureMessage(failure)));
    co_return;
  }
  setResponded(documentId, true);
  collapse(documentId);
  showMessage(MessageBars::Kind::Success, appText(QStringLiteral("تم بث ردك بنجاح للمريض ✅")));
}

QCoro::Task<bool> RequestFeedState::markOrderUnavailable(QString documentId) {
  markViewed(documentId);
  if (sending_.contains(documentId)) co_return false;
  const RequestCard* card = cards_.value(documentId);
  const bool answered = card ? card->answered() : respondedHere_.contains(documentId);
  if (answered) co_return co_await withdrawReply(documentId);
  co_return co_await hideRequest(documentId);
}

QCoro::Task<bool> RequestFeedState::hideRequest(QString documentId) {
  setSending(documentId, true);
  QPointer<RequestFeedState> alive(this);
  std::exception_ptr failure;
  DatabaseService service(services());
  try {
    const DocumentUpdate hidden = hideRequestUpdate(orderReference(documentId), pharmacistId_);
    const OutcomeCheck stored = writtenFieldsCheck(*services().database, hidden.reference, hidden.fields);
    QCoro::Task<> outcome =
        confirmedOutcome(*this, service.ignoreOrderForPharmacist(documentId, pharmacistId_), stored);
    co_await std::move(outcome);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return !failure;
  setSending(documentId, false);
  if (failure) {
    showMessage(MessageBars::Kind::Failure,
                appText(QStringLiteral("فشل إخفاء الطلب: ") + userFailureMessage(failure)));
    co_return false;
  }
  // The request leaves the list with the next snapshot.
  showMessage(MessageBars::Kind::Notice, appText(QStringLiteral("تم إخفاء الطلب من قائمتك")));
  co_return true;
}

QCoro::Task<bool> RequestFeedState::withdrawReply(QString documentId) {
  QVariantMap question{
      {QStringLiteral("title"), appText(QStringLiteral("سحب ردك وإعادة نشر الطلب؟"))},
      {QStringLiteral("text"),
       appText(QStringLiteral("سيُسحب رد صيدليتك، ويُبلغ المريض بعدم توفر العلاج، ثم يُعاد إرسال الطلب "
                              "للصيدليات الأخرى."))},
      {QStringLiteral("confirmText"), appText(QStringLiteral("سحب الرد وإعادة النشر"))},
      {QStringLiteral("cancelText"), appText(QStringLiteral("إلغاء"))},
      {QStringLiteral("destructive"), true}};
  const bool confirmed = co_await guarded(kit().dialogs()->confirm(this, question));
  if (!confirmed || sending_.contains(documentId)) co_return false;

  setSending(documentId, true);
  QPointer<RequestFeedState> alive(this);
  std::exception_ptr failure;
  DatabaseService service(services());
  try {
    // Withdrawn, the order no longer lists this pharmacy's reply.
    const OutcomeCheck withdrawn =
        documentCheck(*services().database, orderReference(documentId), listsNoReplyOf(pharmacistId_));
    QCoro::Task<> outcome =
        confirmedOutcome(*this, withoutResult(service.withdrawPharmacyResponse(documentId)), withdrawn);
    co_await std::move(outcome);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return !failure;
  setSending(documentId, false);
  if (failure) {
    showMessage(MessageBars::Kind::Failure,
                appText(QStringLiteral("تعذر سحب الرد وإعادة نشر الطلب. حاول مرة أخرى.")));
    co_return false;
  }
  // The card shows the request unanswered once the order no longer lists this pharmacy.
  setResponded(documentId, false);
  showMessage(MessageBars::Kind::Notice,
              appText(QStringLiteral("تم سحب ردك وإعادة نشر الطلب للصيدليات الأخرى.")));
  co_return true;
}

}  // namespace vantor
