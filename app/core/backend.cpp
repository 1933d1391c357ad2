#include "core/backend.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>
#include <stdexcept>

#include "core/functions/identity_token.h"
#include "vantor/backend/auth.h"
#include "vantor/backend/core.h"
#include "vantor/backend/storage.h"
#include "vantor/firestore/firestore.h"
#include "vantor/build_settings.h"
#include "vantor/module.h"

namespace vantor {
namespace {

backend::FirebaseAuthApi* auth = nullptr;
backend::FirebaseStorageApi* storage = nullptr;
firestore::Firestore* database = nullptr;

// The document database asks for the token before every call, on the UI thread. Whenever the
// token changes (sign-in, refresh, sign-out), its live stream re-opens with the new one; before
// it (re)opens, the stream has the token refreshed when it ran out (after a sleep, say).
void handTokenToDatabase() {
  database->setTokenProvider([] { return auth->cachedIdToken(); });
}

void handRefresherToDatabase() {
  database->setTokenRefresher([](bool force) -> QFuture<QString> {
    if (!auth->currentUser()) return QtFuture::makeReadyFuture(QString());
    return auth->idToken(force);
  });
}

// `iat` and `exp` of a JWT (seconds since the epoch); zeros when it is none.
std::pair<qint64, qint64> tokenTimes(const QString& token) {
  const QList<QString> parts = token.split(QLatin1Char('.'));
  if (parts.size() != 3) return {0, 0};
  const QJsonObject claims =
      QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding |
                                                                              QByteArray::OmitTrailingEquals))
          .object();
  return {claims.value(QStringLiteral("iat")).toInteger(), claims.value(QStringLiteral("exp")).toInteger()};
}

// Refreshes the identity token shortly before it expires: the timer is set from the token's
// own expiry (a fifth of its lifetime ahead, at most four minutes), not polled.
QPointer<QTimer> refreshTimer;

void scheduleTokenRefresh() {
  if (!refreshTimer) return;
  refreshTimer->stop();
  if (!auth->currentUser()) return;  // the next sign-in sets it again
  const auto [issued, expires] = tokenTimes(auth->cachedIdToken());
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 lead = std::min<qint64>(240, std::max<qint64>(1, (expires - issued) / 5));
  const qint64 inSeconds = expires > 0 ? expires - lead - now : 0;  // no token yet: at once
  refreshTimer->start(std::chrono::milliseconds(std::max<qint64>(1, inSeconds) * 1000));
}

QCoro::Task<> refreshTokenNow() {
  const QString before = auth->cachedIdToken();
  try {
    co_await auth->idToken(false);
  } catch (const std::exception& error) {
    qDebug().noquote() << "identity token not refreshed:" << error.what();
  }
  if (!refreshTimer) co_return;
  if (auth->cachedIdToken() != before) handTokenToDatabase();
  scheduleTokenRefresh();
}

class AuthTokenSource final : public IdentityTokenSource {
 public:
  explicit AuthTokenSource(backend::FirebaseAuthApi& auth) : auth_(auth) {}

  QCoro::Task<std::optional<QString>> currentIdToken() override {
    if (!auth_.currentUser()) co_return std::nullopt;
    co_return co_await auth_.idToken(false);
  }

 private:
  backend::FirebaseAuthApi& auth_;
};

template <typename Interface>
Interface& required(const engine::ModuleHost& host, const char* name) {
  auto* found = engine::plugin<Interface>(host, name);
  if (!found) throw std::runtime_error(std::string("the plug-in ") + name + " is not registered");
  return *found;
}

backend::FirebaseOptions projectOptions() {
  using namespace settings;
  return {QString::fromUtf8(kFirebaseApiKey),        QString::fromUtf8(kFirebaseAppId),
          QString::fromUtf8(kFirebaseMessagingSenderId), QString::fromUtf8(kFirebaseProjectId),
          QString::fromUtf8(kFirebaseAuthDomain),    QString::fromUtf8(kFirebaseDatabaseUrl),
          QString::fromUtf8(kFirebaseStorageBucket), QString::fromUtf8(kFirebaseMeasurementId)};
}

}  // namespace

QCoro::Task<> initializeBackend(engine::ModuleHost& host) {
  co_await required<backend::FirebaseCoreApi>(host, "firebase_core").initializeApp(projectOptions());
  auth = &required<backend::FirebaseAuthApi>(host, "firebase_auth");
  storage = &required<backend::FirebaseStorageApi>(host, "firebase_storage");
  database = &required<firestore::Firestore>(host, "cloud_firestore");
  co_await auth->ready();
  setIdentityTokenSource(std::make_shared<AuthTokenSource>(*auth));
  // A restored user's token is refreshed before the first database call needs it.
  if (auth->currentUser()) {
    try {
      co_await auth->idToken(false);
    } catch (const std::exception& error) {
      qDebug().noquote() << "identity token not refreshed:" << error.what();
    }
  }
  handTokenToDatabase();
  handRefresherToDatabase();
  // The timer goes with the module's view, before the plug-ins do.
  refreshTimer = new QTimer(&host.qmlEngine());
  refreshTimer->setSingleShot(true);
  QObject::connect(refreshTimer, &QTimer::timeout, [] { refreshTokenNow(); });
  scheduleTokenRefresh();
  auth->setAuthStateListener([](const std::optional<backend::AuthUser>&) {
    handTokenToDatabase();
    scheduleTokenRefresh();
  });
}

backend::FirebaseAuthApi* firebaseAuth() { return auth; }
backend::FirebaseStorageApi* firebaseStorage() { return storage; }
firestore::Firestore* firestoreDatabase() { return database; }

}  // namespace vantor
