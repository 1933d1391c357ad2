// Registration of the authentication plug-in: one client for the program's backend project,
// configured from the build settings, its cached user in the per-user secret store.
#include <QDir>

#include "plugin_registrant.h"
#include "src/firebase_auth.h"
#include "vantor/build_settings.h"
#include "vantor/firebase_auth_instance.h"

namespace vantor::backend {
namespace {
FirebaseAuthApi* instance = nullptr;
}

FirebaseAuthApi* registeredFirebaseAuth() { return instance; }

}  // namespace vantor::backend

extern "C" void FirebaseAuthPluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar) {
  using namespace vantor::backend;
  AuthConfig config{QString::fromUtf8(vantor::settings::kFirebaseApiKey),
                    QString::fromUtf8(vantor::settings::kFirebaseProjectId),
                    QString::fromUtf8(vantor::settings::kHttpEndpoint)};
  const QString secrets = QDir(QString::fromUtf8(VantorPluginRegistrarDataFolder(registrar))).filePath("secrets");
  auto* auth = new FirebaseAuth(config, UiThread(registrar), SecretStore(QStringLiteral("vantor"), secrets));
  instance = auth;
  VantorPluginRegistrarPublish(registrar, FirebaseAuthApi::kInterfaceId, static_cast<FirebaseAuthApi*>(auth),
                               [](void* published) {
                                 instance = nullptr;
                                 delete static_cast<FirebaseAuthApi*>(published);
                               });
}
