/*
 * Deletes bucket objects and calls the backend's functions over HTTP in the name of the signed-in
 * user. Both operations build their URL first, then wait for token(), then run the request through
 * runAsync(), and unwrap() joins these steps into one future. When fetching the token fails, the
 * request is not sent and the caller gets that error. The two services differ in their
 * authorization scheme and in how an error code is found: from the HTTP status for storage, from
 * the JSON body for functions.
 */
#include "firebase_storage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "vantor/backend/backend_error.h"
#include "vantor/backend/http.h"

namespace vantor::backend {
namespace {

// Statuses without an entry of their own, such as 500, become "unknown".
QString storageCode(long status) {
  switch (status) {
    case 401: return QStringLiteral("unauthenticated");
    case 403: return QStringLiteral("unauthorized");
    case 404: return QStringLiteral("object-not-found");
    case 429: return QStringLiteral("retry-limit-exceeded");
    default: return QStringLiteral("unknown");
  }
}

}  // namespace

FirebaseStorage::FirebaseStorage(StorageConfig config, UiThread ui, FirebaseAuthApi* auth)
    : config_(std::move(config)), ui_(std::move(ui)), auth_(auth) {}

FirebaseStorage::~FirebaseStorage() { ui_.shutdown(); }

// An empty string means no token, and both callers then leave out the Authorization header.
QFuture<QString> FirebaseStorage::token() {
  // Calls made while nobody is signed in go without a token; the backend decides.
  if (!auth_ || !auth_->currentUser()) return QtFuture::makeReadyFuture(QString());
  return auth_->idToken(false);
}

// Turns "ALREADY_EXISTS" into "already-exists"; an error without a status reads as "internal".
QString FirebaseStorage::functionsCode(const QString& status) {
  QString code = status.trimmed().toLower();
  code.replace(QLatin1Char('_'), QLatin1Char('-'));
  return code.isEmpty() ? QStringLiteral("internal") : code;
}

QFuture<void> FirebaseStorage::deleteObject(const QString& path) {
  const QString base = config_.endpoint.isEmpty() ? QStringLiteral("https://firebasestorage.googleapis.com")
                                                  : config_.endpoint;
  // The object path is encoded as it is appended, so its special characters do not change the
  // structure of the URL.
  const std::string url = (base + QStringLiteral("/v0/b/") + config_.bucket + QStringLiteral("/o/")).toStdString() +
                          percentEncode(path.toStdString());
  return token()
      .then([this, url](QString idToken) {
        HttpRequest request;
        request.method = "DELETE";
        request.url = url;
        // Storage expects the scheme "Firebase" here, whereas callFunction() sends "Bearer".
        if (!idToken.isEmpty()) request.headers.emplace_back("Authorization", "Firebase " + idToken.toStdString());
        return runAsync<void>(ui_, [request] {
          const HttpResponse response = performHttp(request);
          if (response.status == 0) {
            throw BackendError("firebase_storage", "unknown", QString::fromStdString(response.error));
          }
          if (response.status / 100 != 2) {
            // The body serves as the error text, cut to 500 characters so that a long error page
            // does not fill the message.
            throw BackendError("firebase_storage", storageCode(response.status),
                               QString::fromStdString(response.body).left(500));
          }
        });
      })
      .unwrap();
}

QFuture<QVariant> FirebaseStorage::callFunction(const QString& name, const QVariantMap& data) {
  // The name goes into the URL unencoded, so only letters, digits, underscore and hyphen are let
  // through: "send_mail" passes, "a/b" fails before any request is made.
  static const QRegularExpression validName(QStringLiteral("^[A-Za-z0-9_-]+$"));
  if (!validName.match(name).hasMatch()) {
    return QtFuture::makeExceptionalFuture<QVariant>(
        std::make_exception_ptr(BackendError("cloud_functions", "invalid-argument", "bad function name")));
  }
  const std::string url = (config_.functionsBaseUrl + QLatin1Char('/') + name).toStdString();
  // Callable functions take their arguments wrapped in a "data" object.
  const std::string body =
      QJsonDocument(QJsonObject{{"data", QJsonObject::fromVariantMap(data)}}).toJson(QJsonDocument::Compact).toStdString();
  return token()
      .then([this, url, body](QString idToken) {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.body = body;
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        if (!idToken.isEmpty()) request.headers.emplace_back("Authorization", "Bearer " + idToken.toStdString());
        return runAsync<QVariant>(ui_, [request] {
          const HttpResponse response = performHttp(request);
          if (response.status == 0) {
            throw BackendError("cloud_functions", "unavailable", QString::fromStdString(response.error));
          }
          const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).object();
          // The body's error is examined before the HTTP status, because it carries the function's
          // own code, message and details, which the status alone would lose.
          if (answer.contains("error")) {
            const QJsonObject error = answer.value("error").toObject();
            const QJsonValue details = error.value("details");
            throw BackendError("cloud_functions", functionsCode(error.value("status").toString()),
                               error.value("message").toString(),
                               details.isUndefined() ? QVariant() : details.toVariant());
          }
          // Success needs both a 2xx status and a "result" key. A 200 answer that is not a JSON
          // object parses as empty and fails here as "internal" with the text "HTTP 200".
          if (response.status / 100 != 2 || !answer.contains("result")) {
            throw BackendError("cloud_functions", "internal", QStringLiteral("HTTP %1").arg(response.status));
          }
          return answer.value("result").toVariant();
        });
      })
      .unwrap();
}

}  // namespace vantor::backend
