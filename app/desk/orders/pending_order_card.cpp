#include "pending_order_card.h"

#include "core/app_translations.h"
#include "core/date_utils.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"

namespace vantor {

PendingOrderCard::PendingOrderCard(const firestore::DocumentSnapshot& order, QObject* parent)
    : QObject(parent), order_(OrderDocument::fromSnapshot(order)) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, &PendingOrderCard::textsChanged);
}

void PendingOrderCard::update(const firestore::DocumentSnapshot& order) {
  order_ = OrderDocument::fromSnapshot(order);
  if (awaitingChangeFrom_ && order_.status != *awaitingChangeFrom_) {
    awaitingChangeFrom_.reset();
    setBusy(false);
  }
  emit orderChanged();
  emit textsChanged();
  emit stateChanged();
}

void PendingOrderCard::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit stateChanged();
}

void PendingOrderCard::beginWrite() {
  statusAtWrite_ = order_.status;
  awaitingChangeFrom_.reset();
  setBusy(true);
}

void PendingOrderCard::writeFailed() {
  awaitingChangeFrom_.reset();
  setBusy(false);
}

void PendingOrderCard::writeDone() {
  // The snapshot with the new status may have come before the write's answer.
  if (order_.status != statusAtWrite_) {
    setBusy(false);
  } else {
    awaitingChangeFrom_ = statusAtWrite_;
  }
}

QString PendingOrderCard::headerTitle() const {
  return appText(cancellationRequested() ? QStringLiteral("المريض طلب إلغاء التوصيل")
                                         : QStringLiteral("تم اختيارك من قبل المريض"));
}

QString PendingOrderCard::dispensingLabel() const {
  if (outForDelivery()) return appText(QStringLiteral("بانتظار تأكيد استلام المريض"));
  return appText(deliveryMode() ? QStringLiteral("تم إرسال الطلب عن طريق المندوب")
                                : QStringLiteral("تم صرف العلاج"));
}

QString PendingOrderCard::headerSubMessage() const {
  return order_.hasSelectedSubMessage() ? isolatedText(appText(order_.selectedSubMessage)) : QString();
}

QString PendingOrderCard::dateLine() const {
  if (!order_.hasSelectedAt()) return {};
  return appText(QStringLiteral("تاريخ العملية: ")) + formatLocalDateTime(order_.selectedAt);
}

void PendingOrderCard::setContact(const OrderPrivateContact& contact) {
  contact_ = contact;
  contactState_ = ContactState::Loaded;
  emit contactChanged();
  emit textsChanged();
}

void PendingOrderCard::setContactFailed() {
  contact_.reset();
  contactState_ = ContactState::Failed;
  emit contactChanged();
  emit textsChanged();
}

QString PendingOrderCard::contactName() const {
  return contactLine(QStringLiteral("المريض: "), contact_ ? contact_->patientName : std::nullopt);
}

QString PendingOrderCard::contactAge() const {
  return contactLine(QStringLiteral("العمر: "), contact_ ? contact_->patientAge : std::nullopt,
                     ContactValue::Text, QStringLiteral(" سنة"));
}

QString PendingOrderCard::contactPhone() const {
  return contactLine(QStringLiteral("الهاتف: "), contact_ ? contact_->patientPhone : std::nullopt,
                     ContactValue::Phone);
}

QString PendingOrderCard::contactGovernorate() const {
  const std::optional<QString> governorate =
      contact_ ? contact_->governorateOr(order_.orderGovernorate) : order_.orderGovernorate;
  return appText(QStringLiteral("المحافظة: ")) +
         (governorate ? isolatedText(*governorate) : appText(QStringLiteral("غير محددة")));
}

QString PendingOrderCard::contactAddress() const {
  return contactLine(QStringLiteral("العنوان المباشر: "), contact_ ? contact_->patientAddress : std::nullopt);
}

QString PendingOrderCard::contactDeliveryNote() const {
  return contact_ ? contact_->deliveryNoteLine() : QString();
}

}  // namespace vantor
