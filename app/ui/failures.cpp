#include <QJsonArray>
#include <QJsonDocument>

#include "ui/failures.h"

#include "core/functions/error_messages.h"
#include "core/functions/failures.h"
#include "vantor/backend/backend_error.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

void rethrowAsModuleFailure() {
  try {
    throw;
  } catch (const backend::BackendError& error) {
    if (error.plugin() == QLatin1String("firebase_auth"))
      throw AuthenticationError(error.code(), error.message());
    if (error.plugin() == QLatin1String("cloud_functions")) {
      std::optional<Json> details;
      if (error.details().isValid()) {
        const QByteArray text = QJsonDocument(QJsonArray{QJsonValue::fromVariant(error.details())})
                                    .toJson(QJsonDocument::Compact);
        details = Json::parse(text.constData(), nullptr, false).at(0);
      }
      std::optional<QString> message;
      if (!error.message().isEmpty()) message = error.message();
      throw FunctionsClientError(error.code(), message, details);
    }
    throw BackendLibraryError(error.code(), error.message());
  } catch (const firestore::FirestoreException& error) {
    throw BackendLibraryError(error.code(), error.message());
  }
}

std::exception_ptr asModuleFailure(std::exception_ptr failure) {
  if (!failure) return failure;
  try {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      rethrowAsModuleFailure();
    }
  } catch (...) {
    return std::current_exception();
  }
}

QString userFailureMessage(std::exception_ptr failure) {
  return vantorErrorMessage(asModuleFailure(failure));
}

}  // namespace vantor
