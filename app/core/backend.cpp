#include "core/backend.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QQmlEngine>
#include <stdexcept>

#include "core/backend_gate.h"
#include "core/functions/identity_token.h"
#include "ui/auth_state.h"
#include "ui/identity_tokens.h"
#include "vantor/backend/auth.h"
#include "vantor/backend/core.h"
#include "vantor/backend/storage.h"
#include "vantor/build_settings.h"
#include "vantor/file_picker/file_picker.h"
#include "vantor/firestore/firestore.h"
#include "vantor/geolocator/geolocator.h"
#include "vantor/module.h"
#include "vantor/url_launcher/url_launcher.h"

namespace vantor {
namespace {

class AuthTokenSource final : public IdentityTokenSource {
 public:
  AuthTokenSource(backend::FirebaseAuthApi& auth, BackendGate& gate) : auth_(auth), gate_(gate) {}

  QCoro::Task<std::optional<QString>> currentIdToken() override {
    // Every function call asks for the token first, signed in or not: this is where it waits
    // for the backend like every other call.
    if (!gate_.isOpen()) {
      const QFuture<void> opened = gate_.opened();
      co_await opened;
      if (opened.isCanceled()) throw std::runtime_error("the program is ending");
    }
    if (!auth_.currentUser()) co_return std::nullopt;
    co_return co_await auth_.idToken(false);
  }

 private:
  backend::FirebaseAuthApi& auth_;
  BackendGate& gate_;
};

template <typename Interface>
Interface& required(const engine::ModuleHost& host, const char* name) {
  auto* found = engine::plugin<Interface>(host, name);
  if (!found) throw std::runtime_error(std::string("the plug-in ") + name + " is not registered");
  return *found;
}

// The plug-ins beside the program: the program runs without them (their features then fail
// where they are used), as it would when a library is missing.
template <typename Interface>
Interface* optional(const engine::ModuleHost& host, const char* name) {
  auto* found = engine::plugin<Interface>(host, name);
  if (!found) qWarning().noquote() << "vantor: the plug-in" << name << "is not registered";
  return found;
}

backend::FirebaseOptions projectOptions() {
  using namespace settings;
  return {QString::fromUtf8(kFirebaseApiKey),
          QString::fromUtf8(kFirebaseAppId),
          QString::fromUtf8(kFirebaseMessagingSenderId),
          QString::fromUtf8(kFirebaseProjectId),
          QString::fromUtf8(kFirebaseAuthDomain),
          QString::fromUtf8(kFirebaseDatabaseUrl),
          QString::fromUtf8(kFirebaseStorageBucket),
          QString::fromUtf8(kFirebaseMeasurementId)};
}

}  // namespace

QCoro::Task<Services> initializeBackend(engine::ModuleHost& host) {
  co_await required<backend::FirebaseCoreApi>(host, "firebase_core").initializeApp(projectOptions());
  auto& pluginAuth = required<backend::FirebaseAuthApi>(host, "firebase_auth");
  auto& pluginDatabase = required<firestore::Firestore>(host, "cloud_firestore");
  auto& pluginStorage = required<backend::FirebaseStorageApi>(host, "firebase_storage");
  // The backend may still be starting beside the window: the module reaches it through a gate.
  // The gate and the clients behind it stay until the process ends, as the alerts do: whatever
  // the module left running may reach them until then, and the gate drops what it still holds
  // once the module's engine is gone.
  auto* gate = new BackendGate(host.backendReady(), QPointer<QObject>(&host.qmlEngine()));
  auto* auth = gatedAuth(pluginAuth, *gate).release();
  auto* database = gatedDatabase(pluginDatabase, *gate).release();
  Services services;
  services.auth = auth;
  services.database = database;
  services.storage = gatedStorage(pluginStorage, *gate).release();
  services.filePicker = optional<file_picker::FilePicker>(host, "file_picker");
  services.geolocator = optional<geolocator::Geolocator>(host, "geolocator");
  services.urlLauncher = optional<url_launcher::UrlLauncher>(host, "url_launcher");
  co_await auth->ready();
  services.authState = new AuthState(*auth, &host.qmlEngine());
  setIdentityTokenSource(std::make_shared<AuthTokenSource>(*auth, *gate));
  // A restored user's token is refreshed before the first database call needs it.
  if (auth->currentUser()) {
    try {
      co_await auth->idToken(false);
    } catch (const std::exception& error) {
      qDebug().noquote() << "identity token not refreshed:" << error.what();
    }
  }
  // The token reaches the database, and is kept fresh.
  new IdentityTokenKeeper(*auth, *database, *services.authState);
  co_return services;
}

}  // namespace vantor
