#include "order_write_failures.h"

#include <QDebug>

#include <qcoro/qcorofuture.h>

#include "core/functions/error_messages.h"
#include "desk/records/record_fields.h"
#include "ui/failures.h"

namespace vantor {

namespace {

bool isRefusal(std::exception_ptr failure) {
  const QString code = _firebaseErrorCode(asModuleFailure(failure));
  return code == QLatin1String("permission-denied") || code == QLatin1String("not-found");
}

}  // namespace

QCoro::Task<QString> orderUpdateFailureMessage(firestore::Firestore& database,
                                               firestore::DocumentReference order, QString statusBefore,
                                               std::exception_ptr failure) {
  const QString ownMessage = kOrderUpdateFailedPrefix + userFailureMessage(failure);
  if (!isRefusal(failure)) co_return ownMessage;
  // What the order is now tells why the write was refused. A read that is refused too (a
  // stopped account) or that fails tells nothing: the refusal is said as it is.
  QFuture<firestore::DocumentSnapshot> read = database.get(order);
  try {
    const firestore::DocumentSnapshot now = co_await read;
    if (!now.exists() || recordTextOr(now.data().value(QStringLiteral("status"))) != statusBefore)
      co_return kOrderMovedOnMessage;
  } catch (...) {
    qDebug().noquote() << "the refused order could not be read again:"
                       << userFailureMessage(std::current_exception());
  }
  co_return ownMessage;
}

}  // namespace vantor
