// The patient's contact for an order (name, age, phone, governorate, address, delivery note):
// the document "orders/<id>/private/contact". The backend lets a pharmacy read it only for an
// order the patient selected it for; the program never writes it.
#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "vantor/firestore/firestore.h"

namespace vantor {

struct Services;

// The contact document of the order (the identifier trimmed).
firestore::DocumentReference orderPrivateContactReference(const QString& orderId);

// The contact's fields, read once; empty for a blank identifier (nothing is read) or when there
// is no contact. Throws the database's failure ("permission-denied" for an order that is not
// selected for this pharmacy).
QCoro::Task<QVariantMap> loadOrderPrivateContact(const Services& services, QString orderId);

}  // namespace vantor
