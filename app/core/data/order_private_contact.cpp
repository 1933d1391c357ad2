/*
 * Reads an order's private contact document once through the database service and hands its fields
 * back as a map.
 */
#include "core/data/order_private_contact.h"

#include <qcoro/qcorofuture.h>

#include "ui/services.h"

namespace vantor {

firestore::DocumentReference orderPrivateContactReference(const QString& orderId) {
  return firestore::DocumentReference(QStringLiteral("orders/%1/private/contact").arg(orderId.trimmed()));
}

QCoro::Task<QVariantMap> loadOrderPrivateContact(const Services& services, QString orderId) {
  // Stops before the path is built, since a blank identifier would leave an empty segment in it.
  if (orderId.trimmed().isEmpty()) co_return QVariantMap();
  const firestore::DocumentSnapshot contact =
      co_await services.database->get(orderPrivateContactReference(orderId));
  co_return contact.exists() ? contact.data() : QVariantMap();
}

}  // namespace vantor
