#include "desk/records/record_writes.h"

#include "core/date_utils.h"
#include "core/functions/failures.h"
#include "desk/records/order_document.h"
#include "desk/records/order_event.h"
#include "desk/records/order_status.h"
#include "desk/records/record_fields.h"

namespace vantor {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::FieldValue;
using firestore::WriteBatch;

namespace {

QVariantMap statusChange(const QString& status, const QString& timeField, const QString& time,
                         const QString& note) {
  return {{QStringLiteral("status"), status},
          {timeField, time},
          {QStringLiteral("pharmacist_archive_note"), note}};
}

// Appends one update per reference to batches of at most `size`.
template <typename MakeUpdate>
QList<WriteBatch> inBatches(const QList<DocumentReference>& references, int size, MakeUpdate makeUpdate) {
  QList<WriteBatch> batches;
  for (qsizetype i = 0; i < references.size(); ++i) {
    if (i % size == 0) batches.push_back(WriteBatch());
    makeUpdate(references[i]).addTo(batches.back());
  }
  return batches;
}

}  // namespace

DocumentUpdate hideRequestUpdate(const DocumentReference& order, const QString& pharmacistId) {
  return {order, {{QStringLiteral("ignored_by"), FieldValue::arrayUnion({pharmacistId})}}};
}

DocumentUpdate notCollectedUpdate(const DocumentReference& order, const QDateTime& at) {
  return {order, statusChange(order_status::kNoShow, QStringLiteral("no_show_at"), localIsoTimestamp(at),
                              archive_note::kNoShow)};
}

DocumentUpdate dispensedUpdate(const DocumentReference& order, const QDateTime& at) {
  return {order, statusChange(order_status::kDispensed, QStringLiteral("dispensed_at"), localIsoTimestamp(at),
                              archive_note::kDispensed)};
}

DocumentUpdate handedToCourierUpdate(const DocumentReference& order, const QDateTime& at,
                                     const CourierNotice& notice) {
  const QString time = localIsoTimestamp(at);
  QVariantMap fields = statusChange(order_status::kOutForDelivery, QStringLiteral("out_for_delivery_at"),
                                    time, archive_note::kOutForDelivery);
  fields.insert(QStringLiteral("patient_delivery_update_created"), true);
  fields.insert(QStringLiteral("patient_delivery_update_seen"), false);
  fields.insert(QStringLiteral("patient_delivery_update_hidden"), false);
  fields.insert(QStringLiteral("patient_delivery_update_at"), time);
  fields.insert(QStringLiteral("patient_delivery_update_message"), kCourierNoticeMessage);
  fields.insert(QStringLiteral("patient_delivery_update_pharmacy_name"), notice.pharmacyName);
  fields.insert(QStringLiteral("patient_delivery_update_pharmacy_phone"), notice.pharmacyPhone);
  return {order, fields};
}

CourierNotice courierNoticeFor(const OrderDocument& order, const QVariantMap& profile) {
  const SelectedPharmacyData& selected = order.selectedPharmacyData;
  CourierNotice notice;
  notice.pharmacyName =
      selected.name ? *selected.name : recordTextOr(profile.value(QStringLiteral("pharmacy_name")));
  notice.pharmacyPhone =
      selected.phone ? *selected.phone : recordTextOr(profile.value(QStringLiteral("pharmacist_phone")));
  return notice;
}

DocumentUpdate dispensingActionUpdate(const OrderDocument& order, const QVariantMap& profile,
                                      const QDateTime& at) {
  if (order.isInDeliveryMode())
    return handedToCourierUpdate(order.reference, at, courierNoticeFor(order, profile));
  return dispensedUpdate(order.reference, at);
}

DocumentUpdate cancellationConfirmedUpdate(const DocumentReference& order, const QDateTime& at) {
  return {order,
          statusChange(order_status::kCanceledByPatient, QStringLiteral("delivery_cancellation_confirmed_at"),
                       localIsoTimestamp(at), archive_note::kCanceledByPatient)};
}

QCoro::Task<> confirmDeliveryCancellation(firestore::Transaction& transaction, DocumentReference order,
                                          QString pharmacistId, QDateTime at) {
  const DocumentSnapshot current = co_await transaction.get(order);
  const OrderDocument stored = OrderDocument::fromData(current.data(), current.id());
  if (!current.exists() || !stored.isSelectedFor(pharmacistId) || !stored.isCancellationRequested())
    throw MessageFailure(kOrderChangedMessage);
  cancellationConfirmedUpdate(order, at).addTo(transaction);
}

QFuture<void> runDeliveryCancellationConfirmation(firestore::Firestore& database,
                                                  const DocumentReference& order, const QString& pharmacistId,
                                                  const QDateTime& at) {
  return database.runTransaction([order, pharmacistId, at](firestore::Transaction& transaction) {
    return confirmDeliveryCancellation(transaction, order, pharmacistId, at);
  });
}

DocumentUpdate archiveClearingUpdate(const DocumentReference& order, const QString& pharmacistId) {
  return {order, {{QStringLiteral("hidden_completed_for"), FieldValue::arrayUnion({pharmacistId})}}};
}

QList<WriteBatch> archiveClearingBatches(const QList<DocumentSnapshot>& orders, const QString& pharmacistId) {
  QList<DocumentReference> finished;
  for (const DocumentSnapshot& order : orders) {
    const QVariant status = order.data().value(QStringLiteral("status"));
    if (status.metaType().id() == QMetaType::QString && isFinalOrderStatus(status.toString()))
      finished.push_back(order.reference());
  }
  QList<WriteBatch> batches = inBatches(finished, WriteBatch::kMaxWrites, [&](const DocumentReference& ref) {
    return archiveClearingUpdate(ref, pharmacistId);
  });
  if (batches.isEmpty()) batches.push_back(WriteBatch());
  return batches;
}

DocumentUpdate orderEventReadUpdate(const DocumentReference& event, const QString& readAt) {
  return {event, {{QStringLiteral("read"), true}, {QStringLiteral("read_at"), readAt}}};
}

QList<WriteBatch> orderEventsReadBatches(const QList<DocumentReference>& events, const QDateTime& at) {
  const QString readAt = localIsoTimestamp(at);
  return inBatches(events, kOrderEventBatchSize,
                   [&](const DocumentReference& ref) { return orderEventReadUpdate(ref, readAt); });
}

DocumentUpdate deliveryCancellationEventReadUpdate(const DocumentReference& event) {
  return {event,
          {{QStringLiteral("read"), true}, {QStringLiteral("read_at"), FieldValue::serverTimestamp()}}};
}

QList<WriteBatch> deliveryCancellationEventsReadBatches(const QList<DocumentSnapshot>& unreadEvents) {
  QList<DocumentReference> events;
  for (const DocumentSnapshot& event : unreadEvents)
    if (OrderEvent::fromSnapshot(event).kind() == OrderEventKind::DeliveryCancellationRequested)
      events.push_back(event.reference());
  return inBatches(events, WriteBatch::kMaxWrites, deliveryCancellationEventReadUpdate);
}

}  // namespace vantor
