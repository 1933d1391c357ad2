#include "core/backend.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QQmlEngine>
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

// How often the identity token is checked; it is refreshed when it comes close to expiry.
constexpr std::chrono::minutes kTokenCheckInterval{1};

// The document database asks for the token before every call, on the UI thread. Whenever the
// token changes (sign-in, refresh, sign-out), its live stream re-opens with the new one.
void handTokenToDatabase() {
  database->setTokenProvider([] { return auth->cachedIdToken(); });
}

// `alive` goes with the module's view, before the plug-ins do.
QCoro::Task<> keepTokenFresh(QPointer<QObject> alive) {
  QString last = auth->cachedIdToken();
  for (;;) {
    co_await QCoro::sleepFor(kTokenCheckInterval);
    if (!alive) co_return;
    if (!auth->currentUser()) continue;
    try {
      co_await auth->idToken(false);
    } catch (const std::exception& error) {
      qDebug().noquote() << "identity token not refreshed:" << error.what();
    }
    if (!alive) co_return;
    if (auth->cachedIdToken() != last) {
      last = auth->cachedIdToken();
      handTokenToDatabase();
    }
  }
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
  auth->setAuthStateListener([](const std::optional<backend::AuthUser>&) { handTokenToDatabase(); });
  keepTokenFresh(QPointer<QObject>(new QObject(&host.qmlEngine())));
}

backend::FirebaseAuthApi* firebaseAuth() { return auth; }
backend::FirebaseStorageApi* firebaseStorage() { return storage; }
firestore::Firestore* firestoreDatabase() { return database; }

}  // namespace vantor
