#include "completed_order_details.h"

#include <QDebug>

#include "completed_order_card.h"
#include "core/app_translations.h"
#include "core/data/action_outcomes.h"
#include "core/date_utils.h"
#include "core/vantor_app.h"
#include "desk/records/order_status.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"
#include "order_write_failures.h"
#include "ui/failures.h"

namespace vantor {

CompletedOrderDetails::CompletedOrderDetails(OrderDocument order, std::optional<OrderPrivateContact> contact,
                                             QObject* parent)
    : ScreenState(parent), order_(std::move(order)), contact_(std::move(contact)) {
  if (contact_) contactState_ = ContactState::Loaded;
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this,
          &CompletedOrderDetails::textsChanged);
}

void CompletedOrderDetails::start() {
  if (!contact_) launch(loadContact());
}

QCoro::Task<> CompletedOrderDetails::loadContact() {
  // Read until it is there, while the details show (they go with their dialog).
  return retrying([this] { return readContact(); }, [] { return true; },
                  [this] {
                    if (contactState_ == ContactState::Failed) return;
                    contactState_ = ContactState::Failed;
                    emit contactChanged();
                    emit textsChanged();
                  },
                  contactRetry_, QStringLiteral("reading the patient's contact"));
}

QCoro::Task<> CompletedOrderDetails::readContact() {
  const firestore::DocumentSnapshot read =
      co_await guarded(services().database->get(orderPrivateContactReference(order_.reference)));
  contact_ = OrderPrivateContact::fromSnapshot(read);
  contactState_ = ContactState::Loaded;
  emit contactLoaded(*contact_);
  emit contactChanged();
  emit textsChanged();
}

QStringList CompletedOrderDetails::contactLines() const {
  if (!contact_) return {};
  QStringList lines{contactLine(QStringLiteral("المريض: "), contact_->patientName),
                    contactLine(QStringLiteral("الهاتف: "), contact_->patientPhone, ContactValue::Phone),
                    contactLine(QStringLiteral("العنوان: "), contact_->patientAddress)};
  if (!contact_->deliveryNote.isEmpty()) lines << contact_->deliveryNoteLine();
  return lines;
}

QString CompletedOrderDetails::statusLine() const {
  // The note is the program's own text, written with the status. The patient's confirmation of
  // a delivery comes after the pharmacy's last note ("awaiting the patient's confirmation"), so
  // a delivered order shows what its card shows; the stored note stays as it is.
  const QString status = order_.status == order_status::kDelivered ? completedOrderOutcome(order_.status)
                                                                   : order_.pharmacistArchiveNote;
  return appText(QStringLiteral("الحالة: ") + status);
}

QString CompletedOrderDetails::dateLine() const {
  const QVariant date = order_.operationDate();
  return appText(QStringLiteral("تاريخ العملية: ")) +
         (date.isValid() ? formatLocalDateTime(date) : QString());
}

void CompletedOrderDetails::recordDispensed() {
  if (busy_ || !canRecordDispensed()) return;
  launch(dispense());
}

QCoro::Task<> CompletedOrderDetails::dispense() {
  busy_ = true;
  emit busyChanged();
  const QDateTime at = clock_ ? clock_() : QDateTime::currentDateTime();
  std::exception_ptr failure;
  firestore::Firestore& database = *services().database;
  const DocumentUpdate update = dispensedUpdate(order_.reference, at);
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
        co_await guarded(orderUpdateFailureMessage(database, update.reference, order_.status, failure));
  }
  busy_ = false;
  emit busyChanged();
  if (failure) {
    // The dialog stays open: the pharmacist sees why and may try again.
    showMessage(MessageBars::Kind::Failure, appText(failureMessage));
    co_return;
  }
  emit recorded();
}

}  // namespace vantor
