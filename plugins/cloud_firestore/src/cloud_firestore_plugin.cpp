// Registration of the cloud_firestore plug-in: one document database client for the program's
// backend project, published as the `Firestore` interface. Its results reach the module on the
// UI thread through the registrar.
#include <functional>
#include <memory>

#include "client.h"
#include "plugin_registrant.h"
#include "vantor/build_settings.h"
#include "vantor/plugin_registrar.h"

namespace {

void runTask(void* data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
}

void releaseClient(void* instance) { delete static_cast<vantor::firestore::Firestore*>(instance); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void CloudFirestorePluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  vantor::firestore::ClientOptions options;
  options.endpoint = vantor::settings::kFirestoreEndpoint;
  options.projectId = vantor::settings::kFirebaseProjectId;
  options.poster = [registrar](std::function<void()> task) {
    // A task that the engine drops while it is being destroyed leaks its closure; nothing runs.
    VantorPluginRegistrarPostTask(registrar, runTask, new std::function<void()>(std::move(task)));
  };
  vantor::firestore::Firestore* client = vantor::firestore::createGrpcFirestore(std::move(options)).release();
  VantorPluginRegistrarPublish(registrar, vantor::firestore::Firestore::kInterfaceId, client, releaseClient);
}
