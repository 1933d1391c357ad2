// The states of an order and the lists they put it in, with the notes this program writes
// beside its own status changes.
#pragma once

#include <QString>

namespace vantor {

namespace order_status {
inline const QString kPending = QStringLiteral("pending");
inline const QString kSelectedByPatient = QStringLiteral("selected_by_patient");
inline const QString kOutForDelivery = QStringLiteral("out_for_delivery");
inline const QString kDeliveryCancellationRequested = QStringLiteral("delivery_cancellation_requested");
inline const QString kDispensed = QStringLiteral("dispensed");
inline const QString kDelivered = QStringLiteral("delivered");
inline const QString kNoShow = QStringLiteral("no_show");
// With a single "l"; the consultations' "cancelled_by_patient" is no order status.
inline const QString kCanceledByPatient = QStringLiteral("canceled_by_patient");
}  // namespace order_status

// The pharmacy's own note of an outcome (`pharmacist_archive_note`), one per status it sets.
namespace archive_note {
inline const QString kNoShow = QStringLiteral("لم يصرف");
inline const QString kOutForDelivery = QStringLiteral("بانتظار تأكيد استلام المريض");
inline const QString kDispensed = QStringLiteral("تم صرف العلاج");
inline const QString kCanceledByPatient = QStringLiteral("تم إلغاء الطلب من قبل المريض");
}  // namespace archive_note

// Which list an order stands in, by its status alone.
enum class OrderStatusGroup {
  None,   // in no list (unknown statuses, "cancelled_by_patient", absence)
  Feed,   // "pending": the governorate's request feed
  Open,   // the pharmacy's selected orders in progress
  Final,  // the archive of finished orders
};

// Exact, case-sensitive comparison.
OrderStatusGroup orderStatusGroup(const QString& status);

inline bool isOpenOrderStatus(const QString& status) {
  return orderStatusGroup(status) == OrderStatusGroup::Open;
}
inline bool isFinalOrderStatus(const QString& status) {
  return orderStatusGroup(status) == OrderStatusGroup::Final;
}

}  // namespace vantor
