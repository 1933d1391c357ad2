#include "desk/records/order_private_contact.h"

#include "core/app_translations.h"
#include "core/text_utils.h"
#include "desk/records/record_fields.h"

namespace vantor {

namespace {

std::optional<QString> text(const QVariantMap& data, const QString& key) {
  auto it = data.constFind(key);
  return it == data.cend() ? std::nullopt : recordText(*it);
}

}  // namespace

OrderPrivateContact OrderPrivateContact::fromData(const QVariantMap& data) {
  OrderPrivateContact contact;
  contact.patientName = text(data, QStringLiteral("patient_name"));
  contact.patientAge = text(data, QStringLiteral("patient_age"));
  contact.patientPhone = text(data, QStringLiteral("patient_phone"));
  contact.patientGovernorate = text(data, QStringLiteral("patient_governorate"));
  contact.patientAddress = text(data, QStringLiteral("patient_address"));
  contact.deliveryNote = text(data, QStringLiteral("delivery_note")).value_or(QString()).trimmed();
  return contact;
}

OrderPrivateContact OrderPrivateContact::fromSnapshot(const firestore::DocumentSnapshot& snapshot) {
  return snapshot.exists() ? fromData(snapshot.data()) : OrderPrivateContact();
}

QString OrderPrivateContact::deliveryNoteLine() const {
  if (deliveryNote.isEmpty()) return {};
  return appText(QStringLiteral("ملاحظة التوصيل: ")) + isolatedText(deliveryNote);
}

QString contactLine(const QString& label, const std::optional<QString>& value, ContactValue kind,
                    const QString& suffix) {
  QString shown = appText(QStringLiteral("غير متوفر"));
  if (value) shown = kind == ContactValue::Phone ? isolatedPhone(*value) : isolatedText(*value);
  return appText(label) + shown + (suffix.isEmpty() ? QString() : appText(suffix));
}

}  // namespace vantor
