#include "order_write_failures.h"

#include "core/functions/error_messages.h"
#include "ui/failures.h"

namespace vantor {

QString orderUpdateFailureMessage(std::exception_ptr failure) {
  const QString code = _firebaseErrorCode(asModuleFailure(failure));
  if (code == QLatin1String("permission-denied") || code == QLatin1String("not-found"))
    return kOrderMovedOnMessage;
  return kOrderUpdateFailedPrefix + userFailureMessage(failure);
}

}  // namespace vantor
