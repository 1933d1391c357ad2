// The program's own writes to orders and order events. Each write goes to the document that a
// snapshot or a held reference names, never to a path built from a field's value: a record's
// `order_id` is only the patients' and backend's word for the order, not an address.
//
// Times the program writes are the device's local time as ISO-8601 text without a zone
// (localIsoTimestamp); the one exception, the read mark of delivery-cancellation events, is
// the server's time stamp.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "vantor/firestore/firestore.h"

namespace vantor {

struct OrderDocument;

// An update of some fields of one document that must exist (it fails with "not-found"
// otherwise).
struct DocumentUpdate {
  firestore::DocumentReference reference;
  QVariantMap fields;

  QFuture<void> applyTo(firestore::Firestore& database) const { return database.update(reference, fields); }
  void addTo(firestore::WriteBatch& batch) const { batch.update(reference, fields); }
  void addTo(firestore::Transaction& transaction) const { transaction.update(reference, fields); }
};

// The patient's notice that the order left with the courier names the pharmacy.
struct CourierNotice {
  QString pharmacyName;
  QString pharmacyPhone;
};

// The text of the patient's notice when the order leaves with the courier.
inline const QString kCourierNoticeMessage =
    QStringLiteral("تم تسليم طلبك إلى المندوب، يرجى انتظار اتصال المندوب للتوصيل.");

// What a cancellation confirmation fails with when the order is gone, no longer awaits the
// confirmation, or is no longer selected for the pharmacy.
inline const QString kOrderChangedMessage = QStringLiteral("تعذر تأكيد إلغاء الطلب لأن حالته تغيرت.");

// The pharmacy hides a request from its feed: it joins `ignored_by`.
DocumentUpdate hideRequestUpdate(const firestore::DocumentReference& order, const QString& pharmacistId);

// The patient did not come: "no_show".
DocumentUpdate notCollectedUpdate(const firestore::DocumentReference& order, const QDateTime& at);

// Dispensed at the counter, or a not-collected order dispensed after all (`no_show_at` stays).
DocumentUpdate dispensedUpdate(const firestore::DocumentReference& order, const QDateTime& at);

// Handed to the courier: "out_for_delivery" with the patient's notice (its time is the same
// text as `out_for_delivery_at`).
DocumentUpdate handedToCourierUpdate(const firestore::DocumentReference& order, const QDateTime& at,
                                     const CourierNotice& notice);

// The notice's pharmacy: the name and phone the patient chose it by, else the profile's
// `pharmacy_name` and `pharmacist_phone`, else empty.
CourierNotice courierNoticeFor(const OrderDocument& order, const QVariantMap& profile);

// The selected order's main action: handed to the courier in delivery mode, dispensed at the
// counter otherwise. Goes to the order's own reference (an order read from its data map alone
// has none, and the write then fails with "invalid-argument").
DocumentUpdate dispensingActionUpdate(const OrderDocument& order, const QVariantMap& profile,
                                      const QDateTime& at);

// The patient's cancellation of a delivery confirmed: "canceled_by_patient". Made only through
// confirmDeliveryCancellation.
DocumentUpdate cancellationConfirmedUpdate(const firestore::DocumentReference& order, const QDateTime& at);

// Inside a transaction: reads the order and updates it with cancellationConfirmedUpdate when it
// exists, is selected for `pharmacistId` and still has the status
// "delivery_cancellation_requested"; otherwise fails with MessageFailure(kOrderChangedMessage)
// and writes nothing.
QCoro::Task<> confirmDeliveryCancellation(firestore::Transaction& transaction,
                                          firestore::DocumentReference order, QString pharmacistId,
                                          QDateTime at);

// Runs that transaction.
QFuture<void> runDeliveryCancellationConfirmation(firestore::Firestore& database,
                                                  const firestore::DocumentReference& order,
                                                  const QString& pharmacistId, const QDateTime& at);

// The pharmacy clears a finished order from its archive: it joins `hidden_completed_for`.
DocumentUpdate archiveClearingUpdate(const firestore::DocumentReference& order, const QString& pharmacistId);

// Clearing the archive: an update for each given order whose status is final, in batches of at
// most WriteBatch::kMaxWrites updates (the database refuses larger ones), each applied whole or
// not at all. With no such order, one empty batch, whose commit confirms the clearing.
QList<firestore::WriteBatch> archiveClearingBatches(const QList<firestore::DocumentSnapshot>& orders,
                                                    const QString& pharmacistId);

// An order event handled by the dashboard: read, at the given local time text.
DocumentUpdate orderEventReadUpdate(const firestore::DocumentReference& event, const QString& readAt);

// Marking the dashboard's events read: one time text for all of them, in batches of at most
// kOrderEventBatchSize updates, in the given order.
inline constexpr int kOrderEventBatchSize = 400;
QList<firestore::WriteBatch> orderEventsReadBatches(const QList<firestore::DocumentReference>& events,
                                                    const QDateTime& at);

// A delivery-cancellation event handled: read, at the server's time.
DocumentUpdate deliveryCancellationEventReadUpdate(const firestore::DocumentReference& event);

// Marking the delivery-cancellation events among `unreadEvents` read; no batch when there is
// none (nothing to commit), several when they outnumber WriteBatch::kMaxWrites.
QList<firestore::WriteBatch> deliveryCancellationEventsReadBatches(
    const QList<firestore::DocumentSnapshot>& unreadEvents);

}  // namespace vantor
