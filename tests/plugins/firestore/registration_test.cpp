// The plug-in registered on a real engine: the module finds the client by the plug-in's name and
// the interface's identifier, the client's library is loaded at the first call, and its answers
// come back on the UI thread through the engine.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "plugin_registrant.h"
#include "vantor/engine.h"
#include "vantor/firestore/firestore.h"
#include "vantor/module.h"

namespace {

// Whether the document database client's library is in this process.
bool clientLibraryLoaded() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(CLIENT_LIBRARY_NAME);
}

using vantor::firestore::DocumentSnapshot;
using vantor::firestore::Firestore;
using vantor::firestore::FirestoreException;

TEST(FirestoreRegistration, TheModuleFindsTheClientAndItsAnswersArriveOnTheUiThread) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDir root(dir.path());
  ASSERT_TRUE(root.mkpath("data/assets"));
  QFile icu(root.filePath("data/icudtl.dat"));
  ASSERT_TRUE(icu.open(QIODevice::WriteOnly));
  icu.close();
  const std::string assets = root.filePath("data/assets").toStdString();
  const std::string icuData = root.filePath("data/icudtl.dat").toStdString();
  VantorEngineProperties properties{assets.c_str(), icuData.c_str(), TEST_MODULE_PATH, nullptr, 0, nullptr};
  VantorEngineRef engine = VantorEngineCreate(&properties);
  ASSERT_NE(engine, nullptr);
  CloudFirestorePluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "cloud_firestore"));
  VantorViewControllerRef controller = VantorViewControllerCreate(200, 100, engine);
  ASSERT_NE(controller, nullptr);

  QLibrary module(TEST_MODULE_PATH);
  ASSERT_TRUE(module.load()) << module.errorString().toStdString();
  auto** host = reinterpret_cast<vantor::engine::ModuleHost**>(module.resolve("plugins_firestore_test_host"));
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([host] { return *host != nullptr; }, 5000)) << "the module's entry never ran";

  auto* db = vantor::engine::plugin<Firestore>(**host, "cloud_firestore");
  ASSERT_NE(db, nullptr);
  // The client's library (and gRPC with it) comes in with the first call, not before.
  EXPECT_FALSE(clientLibraryLoaded());
  db->setTokenProvider([] { return QString(); });
  EXPECT_FALSE(clientLibraryLoaded());

  // Whatever answers on the configured endpoint (usually nothing in a test), the answer is
  // delivered, and on this thread.
  bool onUiThread = false;
  QString outcome;
  auto done = db->get(db->doc(QStringLiteral("app_stats/public")))
                  .then([&](DocumentSnapshot snap) {
                    onUiThread = QThread::currentThread() == qApp->thread();
                    outcome = snap.exists() ? QStringLiteral("exists") : QStringLiteral("missing");
                  })
                  .onFailed([&](const FirestoreException& e) {
                    onUiThread = QThread::currentThread() == qApp->thread();
                    outcome = e.code();
                  });
  EXPECT_TRUE(clientLibraryLoaded());
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 30000));
  EXPECT_TRUE(onUiThread);
  EXPECT_TRUE(QStringList({"exists", "missing", "unavailable", "permission-denied", "unauthenticated"})
                  .contains(outcome))
      << outcome.toStdString();

  VantorViewControllerDestroy(controller);  // releases the client
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
