/*
 * Builds the keys of the per-pharmacist lists and holds, for each role, the list of its profile
 * keys.
 */
#include "core/session/store_keys.h"

namespace vantor::keys {

// For the identifier "p1" the key is "seen_pending_orders_p1"; an empty identifier is not refused
// and gives the bare prefix.
QString seenPendingOrders(const QString& pharmacistId) { return seenPendingOrdersPrefix + pharmacistId; }
QString seenCompletedOrders(const QString& pharmacistId) { return seenCompletedOrdersPrefix + pharmacistId; }
QString seenConsultations(const QString& pharmacistId) { return seenConsultationsPrefix + pharmacistId; }
QString viewedBroadcastOrders(const QString& pharmacistId) {
  return viewedBroadcastOrdersPrefix + pharmacistId;
}
QString hiddenPharmacyConsultations(const QString& pharmacistId) {
  return hiddenPharmacyConsultationsPrefix + pharmacistId;
}

const QStringList& pharmacistProfileKeys() {
  // Position, duty flag, session secret and push registration are not in this list: code that
  // removes them has to name them itself.
  static const QStringList list{pharmacistUid,       pharmacyName,    pharmacistName,   pharmacistPhone,
                                pharmacyGovernorate, pharmacyAddress, pharmacyImageUrl, pharmacyImagePath,
                                hasDelivery,         deliveryDetails};
  return list;
}

const QStringList& patientProfileKeys() {
  // Unlike the pharmacist's list, this one includes the position.
  static const QStringList list{patientId,      patientName,   patientAge,      patientPhone,    patientGov,
                                patientAddress, patientGender, patientLatitude, patientLongitude};
  return list;
}

}  // namespace vantor::keys
