#include "completed_orders_screen_state.h"

#include <QDateTime>
#include <QDebug>

#include <QPointer>
#include <QQmlEngine>
#include <algorithm>
#include <utility>
#include <vector>

#include "completed_order_details.h"
#include "core/app_translations.h"
#include "core/data/action_outcomes.h"
#include "core/date_utils.h"
#include "desk/records/order_filters.h"
#include "desk/records/record_fields.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"
#include "ui/failures.h"

namespace vantor {

using firestore::DocumentSnapshot;

namespace {

QList<DocumentSnapshot> inArchiveOrder(QList<DocumentSnapshot> orders) {
  std::vector<std::pair<QDateTime, qsizetype>> keys;
  keys.reserve(orders.size());
  for (qsizetype i = 0; i < orders.size(); ++i) {
    const auto created = parseVantorDate(orders[i].data().value(QStringLiteral("created_at")));
    keys.push_back({created.value_or(QDateTime()), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    if (a.first.isValid() != b.first.isValid()) return a.first.isValid();
    return a.first > b.first;
  });
  QList<DocumentSnapshot> sorted;
  sorted.reserve(orders.size());
  for (const auto& key : keys) sorted.push_back(std::move(orders[key.second]));
  return sorted;
}

}  // namespace

CompletedOrdersScreenState::CompletedOrdersScreenState(QObject* parent) : ScreenState(parent) {
  connect(&query_, &LiveQuery::loadedChanged, this, &CompletedOrdersScreenState::loadedChanged);
  connect(&query_, &LiveQuery::staleChanged, this, &CompletedOrdersScreenState::staleChanged);
}

void CompletedOrdersScreenState::setPharmacistId(const QString& id) {
  if (id == pharmacistId_) return;
  pharmacistId_ = id;
  emit pharmacistIdChanged();
}

QUrl CompletedOrdersScreenState::detailsDialog() {
  return QUrl(QStringLiteral("qrc:/Vantor/Desk/archive/CompletedOrderDetailsDialog.qml"));
}

void CompletedOrdersScreenState::start() {
  const QString pharmacistId = pharmacistId_;
  model_.setFilter([pharmacistId](const DocumentSnapshot& order) {
    return passesArchiveFilter(order.data(), pharmacistId);
  });
  model_.setItems([](const DocumentSnapshot& order) -> QObject* { return new CompletedOrderCard(order); },
                  [](QObject* item, const DocumentSnapshot& order) {
                    static_cast<CompletedOrderCard*>(item)->update(order);
                  });
  model_.follow(query_);
  query_.start(*services().database, archiveQuery(pharmacistId), LiveQuery::Retry{});
}

CompletedOrderCard* CompletedOrdersScreenState::card(const QString& documentId) const {
  const int row = model_.indexOf(documentId);
  return row < 0 ? nullptr : static_cast<CompletedOrderCard*>(model_.item(row));
}

void CompletedOrdersScreenState::cardShown(const QString& documentId) {
  CompletedOrderCard* card = this->card(documentId);
  if (card && card->takeContactRequest()) launch(loadContact(documentId));
}

QCoro::Task<> CompletedOrdersScreenState::loadContact(QString documentId) {
  // Read until it is there (its details may read it first), while the card is listed.
  return retrying([this, documentId] { return readContact(documentId); },
                  [this, documentId] {
                    const CompletedOrderCard* card = this->card(documentId);
                    return card && !card->contact();
                  },
                  [this, documentId] {
                    if (CompletedOrderCard* card = this->card(documentId)) card->setContactFailed();
                  },
                  contactRetry_, QStringLiteral("reading the patient's contact"));
}

QCoro::Task<> CompletedOrdersScreenState::readContact(QString documentId) {
  const CompletedOrderCard* card = this->card(documentId);
  if (!card) co_return;
  const DocumentSnapshot read =
      co_await guarded(services().database->get(orderPrivateContactReference(card->order().reference)));
  if (CompletedOrderCard* after = this->card(documentId))
    after->setContact(OrderPrivateContact::fromSnapshot(read));
}

CompletedOrderDetails* CompletedOrdersScreenState::showDetails(const QString& documentId) {
  CompletedOrderCard* card = this->card(documentId);
  if (!card) return nullptr;
  auto* details = new CompletedOrderDetails(card->order(), card->contact(), this);
  details->setContactRetry(contactRetry_);
  // Handed to QML as a call's result: this state, not the script engine, decides when it goes.
  QQmlEngine::setObjectOwnership(details, QQmlEngine::CppOwnership);
  connect(details, &CompletedOrderDetails::contactLoaded, this,
          [this, documentId](const OrderPrivateContact& c) {
            if (CompletedOrderCard* card = this->card(documentId); card && !card->contact())
              card->setContact(c);
          });
  // Recorded as dispensed: the details, and with them their dialog, go.
  connect(details, &CompletedOrderDetails::recorded, details, &QObject::deleteLater);
  details->attach(kit());
  launch(keepDetailsOpen(details));
  return details;
}

QCoro::Task<> CompletedOrdersScreenState::keepDetailsOpen(CompletedOrderDetails* details) {
  QPointer<CompletedOrderDetails> held(details);
  const QVariantMap properties{{QStringLiteral("details"), QVariant::fromValue<QObject*>(details)}};
  co_await guarded(kit().dialogs()->open(details, detailsDialog(), properties));
  if (held) held->deleteLater();
}

void CompletedOrdersScreenState::setClearing(bool clearing) {
  if (clearing == clearing_) return;
  clearing_ = clearing;
  emit clearingChanged();
}

void CompletedOrdersScreenState::clearArchive() {
  if (clearing_) return;
  launch(clear());
}

QCoro::Task<> CompletedOrdersScreenState::clear() {
  const QVariantMap question{
      {QStringLiteral("title"), appText(QStringLiteral("مسح الطلبات المكتملة"))},
      {QStringLiteral("text"), appText(QStringLiteral("هل تريد مسح كل الطلبات المكتملة من أرشيف الصيدلي؟"))},
      {QStringLiteral("cancelText"), appText(QStringLiteral("إلغاء"))},
      {QStringLiteral("confirmText"), appText(QStringLiteral("مسح"))},
      {QStringLiteral("destructive"), true},
  };
  if (!co_await guarded(kit().dialogs()->confirm(this, question)) || clearing_) co_return;
  setClearing(true);

  std::exception_ptr failure;
  try {
    firestore::Firestore& database = *services().database;
    const firestore::QuerySnapshot finished =
        co_await guarded(database.get(archiveClearingQuery(pharmacistId_)));
    // Orders already hidden for this pharmacy need no write.
    QList<DocumentSnapshot> visible;
    for (const DocumentSnapshot& order : finished.documents) {
      if (!recordListContains(order.data().value(QStringLiteral("hidden_completed_for")), pharmacistId_))
        visible.push_back(order);
    }
    // In the list's order (newest first): each batch then takes one run of cards off the list,
    // which the list and its view handle at once rather than card by card.
    visible = inArchiveOrder(std::move(visible));
    for (const firestore::WriteBatch& batch : archiveClearingBatches(visible, pharmacistId_)) {
      const OutcomeCheck stored = batchCheck(database, batch);
      QCoro::Task<> outcome = confirmedOutcome(*this, writeAction(database.commit(batch)), stored);
      co_await guarded(std::move(outcome));
    }
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  setClearing(false);
  if (failure) {
    showMessage(MessageBars::Kind::Failure,
                appText(QStringLiteral("تعذر مسح الطلبات المكتملة: ") + userFailureMessage(failure)));
  } else {
    showMessage(MessageBars::Kind::Success, appText(QStringLiteral("تم مسح الطلبات المكتملة من الأرشيف.")));
  }
}

}  // namespace vantor
