// Registration of the file storage plug-in, which also carries the backend's functions client.
#include "plugin_registrant.h"
#include "src/firebase_storage.h"
#include "vantor/build_settings.h"
#include "vantor/firebase_auth_instance.h"

extern "C" void FirebaseStoragePluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar) {
  using namespace vantor::backend;
  StorageConfig config{QString::fromUtf8(vantor::settings::kFirebaseStorageBucket),
                       QString::fromUtf8(vantor::settings::kHttpEndpoint),
                       QString::fromUtf8(vantor::settings::functionsBaseUrl)};
  auto* storage = new FirebaseStorage(config, UiThread(registrar), registeredFirebaseAuth());
  VantorPluginRegistrarPublish(registrar, FirebaseStorageApi::kInterfaceId, static_cast<FirebaseStorageApi*>(storage),
                               [](void* published) { delete static_cast<FirebaseStorageApi*>(published); });
}
