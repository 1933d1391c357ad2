// An order (`orders/{orderId}`) as the desk's screens read it, with the defaults each field
// takes when it is missing or of another kind.
//
// Texts that patients typed (names, addresses, notes) and that the backend copied from them are
// handed over raw. Views must show them with `textFormat: Text.PlainText`: QML's default
// format would render markup inside them.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "desk/records/order_status.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

// A text for a card: the stored value as it stands, or, when the record holds none, the
// program's own Arabic default, which (unlike a stored value) views pass through appText.
struct ShownText {
  QString text;
  bool isDefault = false;
  friend bool operator==(const ShownText&, const ShownText&) = default;
};

// The pharmacy the patient selected, as the patient chose it (`selected_pharmacy_data`).
struct SelectedPharmacyData {
  bool deliverySelected = false;
  std::optional<QString> name;   // raw text
  std::optional<QString> phone;  // raw text

  // From the field's value: anything but a map counts as the empty map.
  static SelectedPharmacyData fromValue(const QVariant& value);
};

// The identifier of an order: the text form of `order_id` when the field holds one, else the
// document's identifier (empty when only the data map is at hand). An `order_id` of the empty
// text gives the empty identifier.
QString orderIdentifier(const QVariantMap& data, const QString& documentId = {});
QString orderIdentifier(const firestore::DocumentSnapshot& order);

// Delivery mode of a selected order: the patient chose this pharmacy's delivery, or asked for
// delivery of the treatment.
bool isInDeliveryMode(const QVariantMap& data);

struct OrderDocument {
  QString documentId;                      // empty when read from a data map alone
  firestore::DocumentReference reference;  // where every write to this order goes; invalid
                                           // when read from a data map alone
  QString orderId;                         // orderIdentifier()

  QString status;  // the text, empty when absent or of another kind
  QVariant createdAt;
  std::optional<QString> orderGovernorate;
  bool opaqueOrderId = false;
  QStringList ignoredBy;
  QStringList respondedPharmacyIds;
  QStringList hiddenCompletedFor;
  std::optional<QString> patientDisplayName;  // raw text
  std::optional<QString> patientAreaAddress;  // raw text
  bool deliveryRequested = false;
  bool deliveryNowRequested = false;
  QString prescriptionPath;    // empty: no image
  QString selectedPharmacyId;  // empty: no pharmacy selected
  SelectedPharmacyData selectedPharmacyData;
  QVariant selectedAt;
  QString selectedSubMessage;     // raw text, empty when absent
  QString pharmacistArchiveNote;  // empty when absent
  QVariant noShowAt;
  QVariant dispensedAt;
  QVariant outForDeliveryAt;
  QVariant deliveryCancellationConfirmedAt;

  static OrderDocument fromSnapshot(const firestore::DocumentSnapshot& snapshot);
  static OrderDocument fromData(const QVariantMap& data, const QString& documentId = {});

  OrderStatusGroup statusGroup() const { return orderStatusGroup(status); }
  bool isInDeliveryMode() const { return selectedPharmacyData.deliverySelected || deliveryNowRequested; }
  bool isOutForDelivery() const { return status == order_status::kOutForDelivery; }
  bool isCancellationRequested() const { return status == order_status::kDeliveryCancellationRequested; }
  bool isCanceledByPatient() const { return status == order_status::kCanceledByPatient; }
  bool isNoShow() const { return status == order_status::kNoShow; }
  bool hasPrescription() const { return !prescriptionPath.isEmpty(); }

  bool isIgnoredBy(const QString& pharmacistId) const { return ignoredBy.contains(pharmacistId); }
  bool hasReplyFrom(const QString& pharmacistId) const { return respondedPharmacyIds.contains(pharmacistId); }
  bool isHiddenFromArchiveOf(const QString& pharmacistId) const {
    return hiddenCompletedFor.contains(pharmacistId);
  }
  // Selected for this pharmacy (an empty identifier is no pharmacy).
  bool isSelectedFor(const QString& pharmacistId) const {
    return !pharmacistId.isEmpty() && selectedPharmacyId == pharmacistId;
  }

  // The request card's lines: the governorate as stored, or "غير محددة"; the patient's name
  // and area as stored, or "غير محدد".
  ShownText governorateShown() const;
  ShownText patientDisplayNameShown() const;
  ShownText patientAreaAddressShown() const;

  // The extra line of a selected order's card: only when not blank after trimming.
  bool hasSelectedSubMessage() const { return !selectedSubMessage.trimmed().isEmpty(); }
  // Whether the selected order's card has a date line.
  bool hasSelectedAt() const;
  // The archive's date of the operation: the first date present among `dispensed_at`,
  // `no_show_at`, `delivery_cancellation_confirmed_at` and `selected_at`; invalid when none is.
  QVariant operationDate() const;
};

}  // namespace vantor
