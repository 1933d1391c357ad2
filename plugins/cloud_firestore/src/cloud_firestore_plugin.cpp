// Registration of the cloud_firestore plug-in: one document database client for the program's
// backend project, published as the `Firestore` interface. Its results reach the module on the
// UI thread through the registrar. The client itself lives in a library beside the program,
// loaded when the module first uses the database.
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <functional>

#include "client_library.h"
#include "deferred_firestore.h"
#include "plugin_registrant.h"
#include "vantor/build_settings.h"
#include "vantor/plugin_registrar.h"

namespace {

using namespace vantor::firestore;

std::unique_ptr<Firestore> loadClient(const ClientOptions& options) {
  // Stays loaded until the process ends: the client's threads and objects come from it.
  QLibrary library(
      QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kClientLibraryName)));
  const auto create = reinterpret_cast<CreateClientFunction>(library.resolve(kClientLibraryEntry));
  if (!create) throw FirestoreException(QString::fromLatin1(code::kUnavailable), library.errorString());
  return std::unique_ptr<Firestore>(create(&options));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void CloudFirestorePluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  ClientOptions options;
  options.endpoint = vantor::settings::kFirestoreEndpoint;
  options.projectId = vantor::settings::kFirebaseProjectId;
  options.poster = [registrar](std::function<void()> task) {
    vantor::engine::postTask(registrar, std::move(task));
  };
  auto* database = new DeferredFirestore([options] { return loadClient(options); }, options.poster);
  vantor::engine::publish<Firestore>(registrar, database);
}
