#include "completed_order_details.h"

#include <QDebug>

#include "core/app_translations.h"
#include "core/date_utils.h"
#include "core/vantor_app.h"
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
  try {
    const firestore::DocumentSnapshot read =
        co_await guarded(services().database->get(orderPrivateContactReference(order_.reference)));
    contact_ = OrderPrivateContact::fromSnapshot(read);
    contactState_ = ContactState::Loaded;
    emit contactLoaded(*contact_);
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "the patient's contact could not be read:"
                       << userFailureMessage(std::current_exception());
    contactState_ = ContactState::Failed;
  }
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
  // The note is the program's own text, written with the status.
  return appText(QStringLiteral("الحالة: ") + order_.pharmacistArchiveNote);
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
  try {
    co_await guarded(dispensedUpdate(order_.reference, at).applyTo(*services().database));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  busy_ = false;
  emit busyChanged();
  if (failure) {
    // The dialog stays open: the pharmacist sees why and may try again.
    showMessage(MessageBars::Kind::Failure, appText(orderUpdateFailureMessage(failure)));
    co_return;
  }
  emit recorded();
}

}  // namespace vantor
