#include "desk/feed/request_card.h"

#include "core/app_translations.h"
#include "core/text_utils.h"
#include "desk/records/record_fields.h"

namespace vantor {

namespace {

// A stored text, isolated from the label it stands beside, or the program's own default in the
// language in force.
QString storedOr(const QVariantMap& data, const char* field, const char* fallback) {
  if (auto text = recordText(data.value(QLatin1String(field)))) return isolatedText(*text);
  return appText(QString::fromUtf8(fallback));
}

}  // namespace

RequestCard::RequestCard(const firestore::DocumentSnapshot& document, QString pharmacistId, QObject* parent)
    : QObject(parent), documentId_(document.id()), pharmacistId_(std::move(pharmacistId)) {
  data_ = document.data();
  respondedOnServer_ =
      recordListContains(data_.value(QStringLiteral("responded_pharmacy_ids")), pharmacistId_);
}

QString RequestCard::governorate() const { return storedOr(data_, "order_governorate", "غير محددة"); }

QString RequestCard::patientName() const { return storedOr(data_, "patient_display_name", "غير محدد"); }

QString RequestCard::patientAddress() const { return storedOr(data_, "patient_area_address", "غير محدد"); }

QString RequestCard::deliveryNotice() const {
  if (!pharmacyDelivers_) return {};
  const bool now = recordIsTrue(data_.value(QStringLiteral("delivery_now_requested")));
  if (now)
    return appText(QStringLiteral("المريض طلب توصيل العلاج. تظهر تفاصيل التواصل بعد اختياره للصيدلية."));
  if (recordIsTrue(data_.value(QStringLiteral("delivery_requested"))))
    return appText(QStringLiteral("المريض يفضّل صيدلية توفر خدمة التوصيل."));
  return {};
}

QString RequestCard::prescriptionPath() const {
  return recordTextOr(data_.value(QStringLiteral("prescription_path")));
}

template <typename Change>
void RequestCard::changeState(Change change) {
  const bool wasNew = isNew(), wasAnswered = answered(), wasSending = sending_;
  change();
  if (wasNew != isNew() || wasAnswered != answered() || wasSending != sending_) emit stateChanged();
}

void RequestCard::setDocument(const firestore::DocumentSnapshot& document) {
  changeState([&] {
    data_ = document.data();
    respondedOnServer_ =
        recordListContains(data_.value(QStringLiteral("responded_pharmacy_ids")), pharmacistId_);
  });
  emit textsChanged();
}

void RequestCard::setViewed(bool viewed) {
  changeState([&] { viewed_ = viewed; });
}

void RequestCard::setRespondedHere(bool responded) {
  changeState([&] { respondedHere_ = responded; });
}

void RequestCard::setSending(bool sending) {
  changeState([&] { sending_ = sending; });
}

void RequestCard::setPharmacyDelivers(bool delivers) {
  if (delivers == pharmacyDelivers_) return;
  pharmacyDelivers_ = delivers;
  emit textsChanged();
}

void RequestCard::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  emit expandedChanged();
}

}  // namespace vantor
