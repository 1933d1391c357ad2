#include "completed_order_card.h"

#include "core/app_translations.h"
#include "core/vantor_app.h"
#include "desk/records/order_status.h"

namespace vantor {

QString completedOrderOutcome(const QString& status) {
  if (status == order_status::kCanceledByPatient) return archive_note::kCanceledByPatient;
  if (status == order_status::kNoShow) return archive_note::kNoShow;
  if (status == order_status::kDelivered) return QStringLiteral("أكد المريض استلام الطلب");
  return archive_note::kDispensed;
}

CompletedOrderCard::CompletedOrderCard(const firestore::DocumentSnapshot& order, QObject* parent)
    : QObject(parent), order_(OrderDocument::fromSnapshot(order)) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, &CompletedOrderCard::textsChanged);
}

void CompletedOrderCard::update(const firestore::DocumentSnapshot& order) {
  order_ = OrderDocument::fromSnapshot(order);
  emit orderChanged();
  emit textsChanged();
}

QString CompletedOrderCard::outcome() const { return appText(completedOrderOutcome(order_.status)); }

void CompletedOrderCard::setContact(const OrderPrivateContact& contact) {
  contact_ = contact;
  contactState_ = ContactState::Loaded;
  emit contactChanged();
  emit textsChanged();
}

void CompletedOrderCard::setContactFailed() {
  contact_.reset();
  contactState_ = ContactState::Failed;
  emit contactChanged();
  emit textsChanged();
}

QString CompletedOrderCard::title() const {
  if (contactState_ == ContactState::Loading) return appText(QStringLiteral("جاري تحميل بيانات المريض..."));
  return contactLine(QStringLiteral("المريض: "), contact_ ? contact_->patientName : std::nullopt);
}

QString CompletedOrderCard::contactLines() const {
  if (!contact_) return {};
  return contactLine(QStringLiteral("الهاتف: "), contact_->patientPhone, ContactValue::Phone) +
         QLatin1Char('\n') + contactLine(QStringLiteral("العنوان: "), contact_->patientAddress);
}

}  // namespace vantor
