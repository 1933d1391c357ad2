// Registration of the file storage plug-in, which also carries the backend's functions client.
#include "plugin_registrant.h"
#include "src/firebase_storage.h"
#include "vantor/build_settings.h"
#include "vantor/firebase_auth_instance.h"
#include "vantor/plugin_registrar.h"

// The authentication plug-in must be registered before this runs, because its client is looked up
// once, here. A null client is accepted, but then token() yields an empty string and requests go
// out without an Authorization header.
extern "C" void FirebaseStoragePluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar) {
  using namespace vantor::backend;
  StorageConfig config{QString::fromUtf8(vantor::settings::kFirebaseStorageBucket),
                       QString::fromUtf8(vantor::settings::kHttpEndpoint),
                       QString::fromUtf8(vantor::settings::functionsBaseUrl)};
  vantor::engine::publish<FirebaseStorageApi>(registrar,
                                              new FirebaseStorage(config, UiThread(registrar), registeredFirebaseAuth()));
}
