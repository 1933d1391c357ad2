// How the order lists word a failed write of an order's status.
#pragma once

#include <QString>

#include <exception>

namespace vantor {

// What a list shows when an order write was refused because the order moved on meanwhile.
inline const QString kOrderMovedOnMessage = QStringLiteral("تعذر تحديث الطلب لأن حالته تغيرت.");
// The prefix of any other failure of an order write, followed by the reason.
inline const QString kOrderUpdateFailedPrefix = QStringLiteral("تعذر تحديث حالة الطلب: ");

// The line of a failed status write (not yet through appText): a refusal of the access rules
// or a missing document means the order moved on (another device, the patient or the backend
// acted first); anything else is said with its reason, such as an unreachable server.
QString orderUpdateFailureMessage(std::exception_ptr failure);

}  // namespace vantor
