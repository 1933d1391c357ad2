#include "desk/records/record_queries.h"

#include "desk/records/order_filters.h"
#include "desk/records/order_status.h"
#include "desk/records/record_fields.h"

namespace vantor {

namespace {

using firestore::Direction;
using firestore::Query;

const QString kOrders = QStringLiteral("orders");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kSelectedPharmacyId = QStringLiteral("selected_pharmacy_id");
const QString kStatus = QStringLiteral("status");

QVariantList openStatuses() {
  using namespace order_status;
  return {kSelectedByPatient, kOutForDelivery, kDeliveryCancellationRequested};
}

QVariantList finalStatuses() {
  using namespace order_status;
  return {kDispensed, kDelivered, kNoShow, kCanceledByPatient};
}

Query finishedOrders(const QString& pharmacistId) {
  return Query(kOrders).whereEqualTo(kSelectedPharmacyId, pharmacistId).whereIn(kStatus, finalStatuses());
}

}  // namespace

QStringList feedGovernorates(const QVariantMap& profile) {
  const QString own = recordTextOr(profile.value(QStringLiteral("pharmacy_governorate"))).trimmed();
  QStringList governorates;
  if (!own.isEmpty()) governorates.push_back(own);
  if (!governorates.contains(kAllGovernorates)) governorates.push_back(kAllGovernorates);
  return governorates;
}

Query requestFeedQuery(const QStringList& governorates) {
  QVariantList values;
  for (const QString& governorate : governorates)
    if (!values.contains(governorate)) values.push_back(governorate);
  return Query(kOrders)
      .whereEqualTo(kStatus, order_status::kPending)
      .whereEqualTo(QStringLiteral("opaque_order_id"), true)
      .whereIn(QStringLiteral("order_governorate"), values)
      .orderBy(kCreatedAt, Direction::Descending);
}

Query selectedOrdersQuery(const QString& pharmacistId) {
  return Query(kOrders)
      .whereEqualTo(kSelectedPharmacyId, pharmacistId)
      .orderBy(kCreatedAt, Direction::Descending);
}

Query openOrdersQuery(const QString& pharmacistId) {
  return Query(kOrders)
      .whereEqualTo(kSelectedPharmacyId, pharmacistId)
      .whereIn(kStatus, openStatuses())
      .orderBy(kCreatedAt, Direction::Descending);
}

Query archiveQuery(const QString& pharmacistId) {
  return finishedOrders(pharmacistId).orderBy(kCreatedAt, Direction::Descending);
}

Query archiveClearingQuery(const QString& pharmacistId) { return finishedOrders(pharmacistId); }

Query unreadOrderEventsQuery(const QString& pharmacistId) {
  return Query(QStringLiteral("pharmacy_order_events"))
      .whereEqualTo(QStringLiteral("pharmacy_id"), pharmacistId)
      .whereEqualTo(QStringLiteral("read"), false);
}

firestore::DocumentReference publicStatsReference() {
  return firestore::DocumentReference(QStringLiteral("app_stats/public"));
}

firestore::DocumentReference orderReference(const QString& orderId) {
  const QString id = orderId.trimmed();
  if (id.isEmpty() || id.contains(QLatin1Char('/')) || id == u"." || id == u"..") return {};
  return firestore::DocumentReference(kOrders + QLatin1Char('/') + id);
}

firestore::DocumentReference orderPrivateContactReference(const firestore::DocumentReference& order) {
  if (!order.isValid()) return {};
  return order.collection(QStringLiteral("private")).doc(QStringLiteral("contact"));
}

}  // namespace vantor
