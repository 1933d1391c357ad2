// One exchange of the callable protocol, shared by both transports: POST the envelope, wait for
// the answer within the three time limits, and decode the body. The transports classify what
// comes back in their own ways.
#pragma once

#include <QLoggingCategory>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/functions/failures.h"
#include "core/functions/function_transport.h"

Q_DECLARE_LOGGING_CATEGORY(lcFunctions)

namespace vantor {

struct CallableAnswer {
  enum class Kind {
    Answered,        // a status and a body that decoded as JSON
    TimedOut,        // one of the time limits ran out
    NetworkFailure,  // refused, reset or closed connection, unknown host
    Unreadable,      // the body is not UTF-8, not JSON, or too large
  };
  Kind kind = Kind::Unreadable;
  int httpStatus = 0;
  Json body;

  bool isSuccessStatus() const { return httpStatus >= 200 && httpStatus <= 299; }
};

// Throws, unchanged, what the identity token source throws; HttpsClientError for TLS and HTTP
// protocol failures; InsecureEndpointError and InvalidArgumentError before anything is sent.
QCoro::Task<CallableAnswer> exchangeCallable(QString name, Json data, FunctionTransportSettings settings);

}  // namespace vantor
