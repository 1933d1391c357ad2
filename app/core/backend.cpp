#include "core/backend.h"

#include <QCoro/QCoroFuture>
#include <stdexcept>

#include "core/functions/identity_token.h"
#include "vantor/backend/auth.h"
#include "vantor/backend/core.h"
#include "vantor/backend/storage.h"
#include "vantor/build_settings.h"
#include "vantor/module.h"

namespace vantor {
namespace {

backend::FirebaseAuthApi* auth = nullptr;
backend::FirebaseStorageApi* storage = nullptr;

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
  co_await auth->ready();
  setIdentityTokenSource(std::make_shared<AuthTokenSource>(*auth));
}

backend::FirebaseAuthApi* firebaseAuth() { return auth; }
backend::FirebaseStorageApi* firebaseStorage() { return storage; }

}  // namespace vantor
