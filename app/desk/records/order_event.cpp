#include "desk/records/order_event.h"

#include "desk/records/record_fields.h"

namespace vantor {

namespace {

QString textOnly(const QVariant& value) {
  return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

OrderEventKind orderEventKind(const QString& type) {
  if (type == order_event_type::kSelectedElsewhere) return OrderEventKind::SelectedElsewhere;
  if (type == order_event_type::kOrderCanceled) return OrderEventKind::OrderCanceled;
  if (type == order_event_type::kDeliveryCancellationRequested)
    return OrderEventKind::DeliveryCancellationRequested;
  return OrderEventKind::Other;
}

OrderEvent OrderEvent::fromSnapshot(const firestore::DocumentSnapshot& snapshot) {
  const QVariantMap& data = snapshot.data();
  OrderEvent event;
  event.eventId = snapshot.id();
  event.reference = snapshot.reference();
  event.pharmacyId = textOnly(data.value(QStringLiteral("pharmacy_id")));
  event.type = textOnly(data.value(QStringLiteral("type")));
  event.read = recordIsTrue(data.value(QStringLiteral("read")));
  event.readAt = data.value(QStringLiteral("read_at"));
  return event;
}

}  // namespace vantor
