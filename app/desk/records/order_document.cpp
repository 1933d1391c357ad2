#include "desk/records/order_document.h"

#include "desk/records/record_fields.h"

namespace vantor {

namespace {

std::optional<QString> optionalText(const QVariantMap& data, const QString& key) {
  auto it = data.constFind(key);
  return it == data.cend() ? std::nullopt : recordText(*it);
}

ShownText shown(const std::optional<QString>& stored, const QString& fallback) {
  if (stored) return {*stored, false};
  return {fallback, true};
}

}  // namespace

SelectedPharmacyData SelectedPharmacyData::fromValue(const QVariant& value) {
  SelectedPharmacyData result;
  const QVariantMap data = recordMap(value);
  if (data.isEmpty()) return result;
  result.deliverySelected = recordIsTrue(data.value(QStringLiteral("delivery_selected")));
  result.name = optionalText(data, QStringLiteral("name"));
  result.phone = optionalText(data, QStringLiteral("phone"));
  return result;
}

QString orderIdentifier(const QVariantMap& data, const QString& documentId) {
  if (auto id = optionalText(data, QStringLiteral("order_id"))) return *id;
  return documentId;
}

QString orderIdentifier(const firestore::DocumentSnapshot& order) {
  return orderIdentifier(order.data(), order.id());
}

bool isInDeliveryMode(const QVariantMap& data) {
  if (recordIsTrue(data.value(QStringLiteral("delivery_now_requested")))) return true;
  return recordIsTrue(recordMap(data.value(QStringLiteral("selected_pharmacy_data")))
                          .value(QStringLiteral("delivery_selected")));
}

OrderDocument OrderDocument::fromSnapshot(const firestore::DocumentSnapshot& snapshot) {
  OrderDocument order = fromData(snapshot.data(), snapshot.id());
  order.reference = snapshot.reference();
  return order;
}

OrderDocument OrderDocument::fromData(const QVariantMap& data, const QString& documentId) {
  OrderDocument o;
  o.documentId = documentId;
  o.orderId = orderIdentifier(data, documentId);
  // One pass over the stored fields: a feed of a thousand orders is read at every snapshot.
  for (auto it = data.cbegin(); it != data.cend(); ++it) {
    const QString& key = it.key();
    const QVariant& value = it.value();
    if (key == u"status") {
      if (value.metaType().id() == QMetaType::QString) o.status = value.toString();
    } else if (key == u"created_at") {
      o.createdAt = value;
    } else if (key == u"order_governorate") {
      o.orderGovernorate = recordText(value);
    } else if (key == u"opaque_order_id") {
      o.opaqueOrderId = recordIsTrue(value);
    } else if (key == u"ignored_by") {
      o.ignoredBy = recordTextList(value);
    } else if (key == u"responded_pharmacy_ids") {
      o.respondedPharmacyIds = recordTextList(value);
    } else if (key == u"hidden_completed_for") {
      o.hiddenCompletedFor = recordTextList(value);
    } else if (key == u"patient_display_name") {
      o.patientDisplayName = recordText(value);
    } else if (key == u"patient_area_address") {
      o.patientAreaAddress = recordText(value);
    } else if (key == u"delivery_requested") {
      o.deliveryRequested = recordIsTrue(value);
    } else if (key == u"delivery_now_requested") {
      o.deliveryNowRequested = recordIsTrue(value);
    } else if (key == u"prescription_path") {
      o.prescriptionPath = recordTextOr(value);
    } else if (key == u"selected_pharmacy_id") {
      if (value.metaType().id() == QMetaType::QString) o.selectedPharmacyId = value.toString();
    } else if (key == u"selected_pharmacy_data") {
      o.selectedPharmacyData = SelectedPharmacyData::fromValue(value);
    } else if (key == u"selected_at") {
      o.selectedAt = value;
    } else if (key == u"selected_sub_message") {
      o.selectedSubMessage = recordTextOr(value);
    } else if (key == u"pharmacist_archive_note") {
      o.pharmacistArchiveNote = recordTextOr(value);
    } else if (key == u"no_show_at") {
      o.noShowAt = value;
    } else if (key == u"dispensed_at") {
      o.dispensedAt = value;
    } else if (key == u"out_for_delivery_at") {
      o.outForDeliveryAt = value;
    } else if (key == u"delivery_cancellation_confirmed_at") {
      o.deliveryCancellationConfirmedAt = value;
    }
  }
  return o;
}

ShownText OrderDocument::governorateShown() const {
  return shown(orderGovernorate, QStringLiteral("غير محددة"));
}

ShownText OrderDocument::patientDisplayNameShown() const {
  return shown(patientDisplayName, QStringLiteral("غير محدد"));
}

ShownText OrderDocument::patientAreaAddressShown() const {
  return shown(patientAreaAddress, QStringLiteral("غير محدد"));
}

bool OrderDocument::hasSelectedAt() const { return recordHasDate(selectedAt); }

QVariant OrderDocument::operationDate() const {
  for (const QVariant* date : {&dispensedAt, &noShowAt, &deliveryCancellationConfirmedAt, &selectedAt})
    if (recordHasDate(*date)) return *date;
  return {};
}

}  // namespace vantor
