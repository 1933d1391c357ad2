// How the order lists word a failed write of an order's status.
#pragma once

#include <QString>

#include <exception>

#include <qcoro/qcorotask.h>

#include "vantor/firestore/firestore.h"

namespace vantor {

// What a list shows when an order write was refused because the order moved on meanwhile.
inline const QString kOrderMovedOnMessage = QStringLiteral("تعذر تحديث الطلب لأن حالته تغيرت.");
// The prefix of any other failure of an order write, followed by the reason.
inline const QString kOrderUpdateFailedPrefix = QStringLiteral("تعذر تحديث حالة الطلب: ");

// The line of a failed status write (not yet through appText). A refusal (of the access rules,
// or for a missing document) is said as the order having moved on only when the order, read
// again, shows it: it is gone, or its status is no longer `statusBefore` (another device, the
// patient or the backend acted first). Any other refusal (a stopped account, a text over the
// backend's limit) and any other failure are said with their own reason.
QCoro::Task<QString> orderUpdateFailureMessage(firestore::Firestore& database,
                                               firestore::DocumentReference order, QString statusBefore,
                                               std::exception_ptr failure);

}  // namespace vantor
