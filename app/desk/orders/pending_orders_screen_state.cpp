#include "pending_orders_screen_state.h"

#include <QDebug>

#include <algorithm>

#include "core/app_translations.h"
#include "core/data/action_outcomes.h"
#include "core/data/database_service.h"
#include "core/functions/error_messages.h"
#include "core/notify/contact_links.h"
#include "core/vantor_app.h"
#include "desk/records/order_filters.h"
#include "desk/records/record_fields.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"
#include "ui/failures.h"

namespace vantor {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;

QString treatmentRecommendationMessage(const QVariant& pharmacyName, const QString& languageCode) {
  const std::optional<QString> stored = recordText(pharmacyName);
  const QString name = stored ? stored->trimmed() : QStringLiteral("صيدليتنا");
  QStringList lines;
  if (languageCode == QLatin1String("ku")) {
    lines << QStringLiteral("سڵاو، ئێمە ") + name
          << QStringLiteral(
                 "دەمانەوێت ڕاسپاردەیەکت پێشکەش بکەین دەربارەی ئەو دەرمانەی لە دەرمانخانەکەمان کڕیوتە.")
          << QStringLiteral("ڕاسپاردەی دەرمانساز:");
  } else {
    lines << QStringLiteral("مرحبا، نحن ") + name
          << QStringLiteral("أردنا تقديم توصية بخصوص العلاج الذي استلمته من صيدليتنا.")
          << QStringLiteral("توصية الصيدلاني:");
  }
  return lines.join(QLatin1Char('\n'));
}

PendingOrdersScreenState::PendingOrdersScreenState(QObject* parent) : ScreenState(parent) {
  connect(&query_, &LiveQuery::loadedChanged, this, &PendingOrdersScreenState::loadedChanged);
  connect(&query_, &LiveQuery::staleChanged, this, &PendingOrdersScreenState::staleChanged);
}

void PendingOrdersScreenState::setPharmacistId(const QString& id) {
  if (id == pharmacistId_) return;
  pharmacistId_ = id;
  emit pharmacistIdChanged();
}

void PendingOrdersScreenState::setProfile(const QVariantMap& profile) {
  if (profile == profile_) return;
  profile_ = profile;
  emit profileChanged();
}

void PendingOrdersScreenState::start() {
  const QString pharmacistId = pharmacistId_;
  model_.setFilter([pharmacistId](const DocumentSnapshot& order) {
    return passesOpenOrdersFilter(order.data(), pharmacistId);
  });
  model_.setItems([](const DocumentSnapshot& order) -> QObject* { return new PendingOrderCard(order); },
                  [](QObject* item, const DocumentSnapshot& order) {
                    static_cast<PendingOrderCard*>(item)->update(order);
                  });
  model_.follow(query_);
  query_.start(*services().database, openOrdersQuery(pharmacistId), LiveQuery::Retry{});
}

PendingOrderCard* PendingOrdersScreenState::card(const QString& documentId) const {
  const int row = model_.indexOf(documentId);
  return row < 0 ? nullptr : static_cast<PendingOrderCard*>(model_.item(row));
}

QCoro::Task<std::optional<OrderPrivateContact>> PendingOrdersScreenState::contactOf(QString documentId) {
  PendingOrderCard* card = this->card(documentId);
  if (!card) co_return std::nullopt;
  if (card->contact()) co_return card->contact();
  const DocumentReference order = card->order().reference;
  const DocumentSnapshot read =
      co_await guarded(services().database->get(orderPrivateContactReference(order)));
  const OrderPrivateContact contact = OrderPrivateContact::fromSnapshot(read);
  if (PendingOrderCard* after = this->card(documentId)) after->setContact(contact);
  co_return contact;
}

void PendingOrdersScreenState::cardShown(const QString& documentId) {
  PendingOrderCard* card = this->card(documentId);
  if (card && card->takeContactRequest()) launch(loadContact(documentId));
}

QCoro::Task<> PendingOrdersScreenState::loadContact(QString documentId) {
  // Read until it is there, while the card is listed.
  return retrying([this, documentId] { return withoutResult(contactOf(documentId)); },
                  [this, documentId] { return card(documentId) != nullptr; },
                  [this, documentId] {
                    if (PendingOrderCard* card = this->card(documentId)) card->setContactFailed();
                  },
                  contactRetry_, QStringLiteral("reading the patient's contact"));
}

void PendingOrdersScreenState::markNotCollected(const QString& documentId) {
  launch(writeStatus(documentId, false));
}

void PendingOrdersScreenState::dispense(const QString& documentId) { launch(writeStatus(documentId, true)); }

QCoro::Task<> PendingOrdersScreenState::writeStatus(QString documentId, bool dispensing) {
  PendingOrderCard* card = this->card(documentId);
  if (!card || card->busy()) co_return;
  if (dispensing ? !card->dispensingEnabled() : !card->offersNotCollected()) co_return;
  const OrderDocument order = card->order();
  const bool toCourier = dispensing && order.isInDeliveryMode();
  const DocumentUpdate update = dispensing ? dispensingActionUpdate(order, profile_, now())
                                           : notCollectedUpdate(order.reference, now());

  card->beginWrite();
  firestore::Firestore& database = *services().database;
  std::exception_ptr failure;
  try {
    const OutcomeCheck stored = writtenFieldsCheck(database, update.reference, update.fields);
    QCoro::Task<> outcome = confirmedOutcome(*this, writeAction(update.applyTo(database)), stored);
    co_await guarded(std::move(outcome));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  QString failureMessage;
  if (failure) {
    failureMessage =
        co_await guarded(orderUpdateFailureMessage(database, update.reference, order.status, failure));
  }
  if (PendingOrderCard* after = this->card(documentId)) failure ? after->writeFailed() : after->writeDone();

  // Written, the order leaves the list, unless it went out with the courier.
  const bool leaves = !failure && !toCourier;
  if (!listShown(leaves ? documentId : QString())) co_return;
  if (failure) {
    showMessage(MessageBars::Kind::Failure, appText(failureMessage));
  } else if (!dispensing) {
    showMessage(MessageBars::Kind::Failure, appText(QStringLiteral("لم يصرف")));
  } else if (toCourier) {
    showMessage(MessageBars::Kind::Success, appText(QStringLiteral("تم إرسال الطلب عن طريق المندوب")));
  } else {
    showMessage(MessageBars::Kind::Success, appText(QStringLiteral("تم صرف العلاج بنجاح وأرشفته للمنتهية!")));
  }
}

bool PendingOrdersScreenState::listShown(const QString& leaving) const {
  const QStringList shown = model_.documentIds();
  return std::any_of(shown.cbegin(), shown.cend(), [&](const QString& id) { return id != leaving; });
}

void PendingOrdersScreenState::confirmCancellation(const QString& documentId) { launch(confirm(documentId)); }

QCoro::Task<> PendingOrdersScreenState::confirm(QString documentId) {
  PendingOrderCard* card = this->card(documentId);
  if (!card || card->busy()) co_return;
  // The time is taken once, before the transaction, whose attempts all write the same one.
  const QDateTime at = now();
  const DocumentReference order = card->order().reference;
  card->beginWrite();
  firestore::Firestore& database = *services().database;
  std::exception_ptr failure;
  try {
    const OutcomeCheck confirmed =
        writtenFieldsCheck(database, order, cancellationConfirmedUpdate(order, at).fields);
    QCoro::Task<> outcome = confirmedOutcome(
        *this, writeAction(runDeliveryCancellationConfirmation(database, order, pharmacistId_, at)),
        confirmed);
    co_await guarded(std::move(outcome));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (PendingOrderCard* after = this->card(documentId)) failure ? after->writeFailed() : after->writeDone();
  if (!failure) {
    if (listShown(documentId))
      showMessage(MessageBars::Kind::Success,
                  appText(QStringLiteral("تم تأكيد إلغاء الطلب ونقله إلى الأرشيف.")));
    co_return;
  }
  if (!listShown({})) co_return;

  // The transaction's own refusal, or attempts that kept meeting other writes: the order moved
  // on. Anything else (the connection, the access rules) is said as it is.
  QString message = kOrderChangedMessage;
  try {
    std::rethrow_exception(failure);
  } catch (const MessageFailure&) {
  } catch (...) {
    if (_firebaseErrorCode(asModuleFailure(failure)) != QLatin1String("aborted"))
      message = QStringLiteral("تعذر تأكيد إلغاء الطلب: ") + userFailureMessage(failure);
  }
  showMessage(MessageBars::Kind::Failure, appText(message));
}

void PendingOrdersScreenState::withdrawResponse(const QString& documentId) { launch(withdraw(documentId)); }

QCoro::Task<> PendingOrdersScreenState::withdraw(QString documentId) {
  PendingOrderCard* card = this->card(documentId);
  if (!card || card->busy() || !card->offersWithdrawal()) co_return;
  const QString orderId = card->orderId();
  const QVariantMap question{
      {QStringLiteral("title"), appText(QStringLiteral("سحب ردك وإعادة نشر الطلب؟"))},
      {QStringLiteral("text"),
       appText(QStringLiteral("سيُسحب رد صيدليتك، ويُبلغ المريض بعدم توفر العلاج، ثم يُعاد إرسال الطلب "
                              "للصيدليات الأخرى."))},
      {QStringLiteral("cancelText"), appText(QStringLiteral("إلغاء"))},
      {QStringLiteral("confirmText"), appText(QStringLiteral("سحب الرد وإعادة النشر"))},
      {QStringLiteral("destructive"), true},
  };
  if (!co_await guarded(kit().dialogs()->confirm(this, question))) co_return;

  card = this->card(documentId);
  if (!card || card->busy()) co_return;
  card->beginWrite();
  bool withdrawn = false;
  try {
    DatabaseService service(services());
    // Withdrawn, the order is no longer selected for this pharmacy (it may then be unreadable).
    const QString me = pharmacistId_;
    const OutcomeCheck released =
        documentCheck(*services().database, card->order().reference, [me](const DocumentSnapshot& now) {
          return !now.exists() ||
                 recordTextOr(now.data().value(QStringLiteral("selected_pharmacy_id"))) != me;
        });
    QCoro::Task<> outcome =
        confirmedOutcome(*this, withoutResult(service.withdrawPharmacyResponse(orderId)), released);
    co_await guarded(std::move(outcome));
    withdrawn = true;
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "withdrawing the reply failed:" << userFailureMessage(std::current_exception());
  }
  if (PendingOrderCard* after = this->card(documentId)) withdrawn ? after->writeDone() : after->writeFailed();
  if (withdrawn) {
    if (listShown(documentId))
      showMessage(MessageBars::Kind::Notice,
                  appText(QStringLiteral("تم سحب ردك وإعادة نشر الطلب للصيدليات الأخرى.")));
  } else if (listShown({})) {
    showMessage(MessageBars::Kind::Failure,
                appText(QStringLiteral("تعذر سحب الرد وإعادة نشر الطلب. حاول مرة أخرى.")));
  }
}

void PendingOrdersScreenState::openTreatmentRecommendation(const QString& documentId) {
  launch(recommend(documentId));
}

QCoro::Task<> PendingOrdersScreenState::recommend(QString documentId) {
  std::optional<OrderPrivateContact> contact;
  try {
    contact = co_await contactOf(documentId);
    if (!contact) co_return;  // the order left the list
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "the patient's contact could not be read:"
                       << userFailureMessage(std::current_exception());
  }
  if (!contact) {
    showMessage(MessageBars::Kind::Failure,
                appText(QStringLiteral("تعذر تحميل بيانات المريض الخاصة. تحقق من الاتصال ثم أعد المحاولة.")));
    co_return;
  }
  const QString phone = contact->whatsAppPhone();
  if (phone.isEmpty()) {
    showMessage(MessageBars::Kind::Failure,
                appText(QStringLiteral("تعذر فتح واتساب لأن رقم المريض غير متوفر")));
    co_return;
  }
  const QString message = treatmentRecommendationMessage(profile_.value(QStringLiteral("pharmacy_name")),
                                                         VantorApp::languageCode());
  co_await guarded(openWhatsAppMessage(*services().urlLauncher, phone, message));
}

}  // namespace vantor
