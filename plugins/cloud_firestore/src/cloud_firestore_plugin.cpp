// Registration of the cloud_firestore plug-in: one document database client for the program's
// backend project, published as the `Firestore` interface. Its results reach the module on the
// UI thread through the registrar.
#include <functional>

#include "client.h"
#include "plugin_registrant.h"
#include "vantor/build_settings.h"
#include "vantor/plugin_registrar.h"

extern "C" __attribute__((visibility("default"))) void CloudFirestorePluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  vantor::firestore::ClientOptions options;
  options.endpoint = vantor::settings::kFirestoreEndpoint;
  options.projectId = vantor::settings::kFirebaseProjectId;
  options.poster = [registrar](std::function<void()> task) { vantor::engine::postTask(registrar, std::move(task)); };
  vantor::engine::publish<vantor::firestore::Firestore>(registrar,
                                                        vantor::firestore::createGrpcFirestore(std::move(options)).release());
}
