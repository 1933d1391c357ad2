// A per-pharmacy order event (`pharmacy_order_events/{eventId}`): the backend tells one
// pharmacy that a patient chose another pharmacy, cancelled a request, or asks to cancel a
// delivery; the program marks the event read once it has handled it.
#pragma once

#include <QString>
#include <QVariant>

#include "vantor/firestore/firestore.h"

namespace vantor {

namespace order_event_type {
inline const QString kSelectedElsewhere = QStringLiteral("selected_elsewhere");
inline const QString kOrderCanceled = QStringLiteral("order_canceled");
inline const QString kDeliveryCancellationRequested = QStringLiteral("delivery_cancellation_requested");
}  // namespace order_event_type

enum class OrderEventKind { SelectedElsewhere, OrderCanceled, DeliveryCancellationRequested, Other };

// Exact, case-sensitive comparison; every other text, and no text, is Other.
OrderEventKind orderEventKind(const QString& type);

struct OrderEvent {
  QString eventId;
  firestore::DocumentReference reference;
  QString pharmacyId;  // empty when absent or no text
  QString type;        // empty when absent or no text
  bool read = false;
  QVariant readAt;

  OrderEventKind kind() const { return orderEventKind(type); }

  static OrderEvent fromSnapshot(const firestore::DocumentSnapshot& snapshot);
};

}  // namespace vantor
