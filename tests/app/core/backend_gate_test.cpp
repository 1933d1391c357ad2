// The module's start-up while its backend is still starting beside the window: the backend is
// set up without waiting for it, every call to the database, sign-in, storage and the functions
// waits for the host's word and is then made, a start that failed fails the calls as
// unreachable, and calls still held when the module ends are never made.
#include <gtest/gtest.h>

#include <QPromise>
#include <QQmlEngine>
#include <QQuickWindow>
#include <map>

#include "core/backend.h"
#include "core/functions/function_transport.h"
#include "test_cloud.h"
#include "ui/auth_state.h"
#include "vantor/backend/auth.h"
#include "vantor/backend/backend_error.h"
#include "vantor/backend/core.h"
#include "vantor/backend/storage.h"
#include "vantor/firestore/firestore.h"
#include "vantor/module.h"

namespace vantor {
namespace {

using testing::TestCloud;
using testing::TestDevice;

class FakeCore final : public backend::FirebaseCoreApi {
 public:
  QFuture<void> initializeApp(const backend::FirebaseOptions& options) override {
    app_ = options;
    return QtFuture::makeReadyFuture();
  }
  std::optional<backend::FirebaseOptions> defaultApp() const override { return app_; }

 private:
  std::optional<backend::FirebaseOptions> app_;
};

// The engine as the module sees it, with a device's clients as the plug-ins and a backend whose
// start the test ends.
class StartingHost final : public engine::ModuleHost {
 public:
  StartingHost(TestDevice& device, QFuture<void> backendReady)
      : device_(device), backendReady_(backendReady) {
    plugins_ = {{"firebase_core", {backend::FirebaseCoreApi::kInterfaceId, &core_}},
                {"firebase_auth", {backend::FirebaseAuthApi::kInterfaceId, &device.auth()}},
                {"cloud_firestore", {firestore::Firestore::kInterfaceId, &device.database()}},
                {"firebase_storage", {backend::FirebaseStorageApi::kInterfaceId, device.services().storage}}};
  }

  QQmlEngine& qmlEngine() override { return *engine_; }
  QQuickWindow& window() override { return window_; }
  bool setRootView(const QUrl&) override { return false; }
  QString assetsPath() const override { return device_.dataFolder(); }
  QString dataFolder() const override { return device_.dataFolder(); }
  void* pluginInterface(const char* name, const char* interfaceId) const override {
    const auto found = plugins_.find(name);
    if (found == plugins_.end() || std::string(interfaceId) != found->second.first) return nullptr;
    return found->second.second;
  }
  void postTask(std::function<void()> task) override {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
  }
  QFuture<void> backendReady() const override { return backendReady_; }

  // The module's engine goes, as when the window closes.
  void endModule() { engine_.reset(); }

 private:
  TestDevice& device_;
  QFuture<void> backendReady_;
  FakeCore core_;
  std::unique_ptr<QQmlEngine> engine_ = std::make_unique<QQmlEngine>();
  QQuickWindow window_;
  std::map<std::string, std::pair<std::string, void*>> plugins_;
};

template <typename T>
QString failureCode(QFuture<T> future) {
  try {
    testing::await(future);
  } catch (const firestore::FirestoreException& error) {
    return error.code();
  } catch (const backend::BackendError& error) {
    return error.code();
  }
  return QStringLiteral("none");
}

QString failureCode(QCoro::Task<Json> call) {
  try {
    testing::await(std::move(call));
  } catch (const VantorClientException& error) {
    return error.code();
  }
  return QStringLiteral("none");
}

// The calls a screen could make first, as a signed-in pharmacy whose token is at hand.
struct FirstCalls {
  FirstCalls(Services& services, const QString& profilePath)
      : read(services.database->get(services.database->doc(profilePath))),
        refresh(services.auth->idToken(/*forceRefresh=*/true)),
        callable(services.storage->callFunction(QStringLiteral("checkExistingIdentity"), {})) {
    listener = services.database->listen(
        services.database->doc(profilePath), [this](const firestore::DocumentSnapshot&) { ++snapshots; },
        [this](const firestore::FirestoreException&) { ++listenFailures; });
    // The screens' own transport, which asks for the identity token first.
    function = [](bool& done) -> QCoro::Task<> {
      try {
        co_await callVantorFunction(QStringLiteral("checkExistingIdentity"), Json::object());
      } catch (...) {
      }
      done = true;
    }(functionDone);
  }
  bool anyFinished() const {
    return read.isFinished() || refresh.isFinished() || callable.isFinished() || functionDone || snapshots ||
           listenFailures;
  }

  QFuture<firestore::DocumentSnapshot> read;
  QFuture<QString> refresh;
  QFuture<QVariant> callable;
  firestore::ListenerRegistration listener;
  bool functionDone = false;
  QCoro::Task<> function;
  int snapshots = 0;
  int listenFailures = 0;
};

class BackendGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pharmacy =
        cloud.registerPharmacy(device, {QStringLiteral("صيدلية الفجر"), QStringLiteral("07701112233")});
    profilePath = QStringLiteral("pharmacists/") + pharmacy.pharmacistId;
    start.start();
  }

  // Sets the module's backend up on a device with nobody cached, which must not wait for the
  // backend (the first frame does not), then signs the pharmacy in while the cloud still runs,
  // so that its calls carry a token.
  Services startModule(StartingHost& host) {
    Services services = testing::await(initializeBackend(host), std::chrono::seconds(5));
    device.signIn(pharmacy.customToken);
    return services;
  }

  TestCloud cloud;
  TestDevice device{cloud};
  TestCloud::Pharmacy pharmacy;
  QString profilePath;
  QPromise<void> start;
};

TEST_F(BackendGateTest, CallsWaitForTheBackendStartedBesideTheWindowAndThenReachIt) {
  StartingHost host(device, start.future());
  Services services = startModule(host);
  cloud.stop();

  FirstCalls calls(services, profilePath);
  testing::spinFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(calls.anyFinished()) << "a call went out before the backend was there";
  cloud.restart();
  testing::spinFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(calls.anyFinished()) << "a call went out before the host said the start was over";

  start.finish();
  EXPECT_EQ(testing::await(calls.read).data().value(QStringLiteral("pharmacy_name")).toString(),
            QStringLiteral("صيدلية الفجر"));
  EXPECT_FALSE(testing::await(calls.refresh).isEmpty());
  // The function itself refuses a call without its arguments: the call reached it.
  EXPECT_EQ(failureCode(calls.callable), QStringLiteral("invalid-argument"));
  EXPECT_TRUE(testing::spinUntil([&] { return calls.functionDone && calls.snapshots == 1; }));
  EXPECT_EQ(calls.listenFailures, 0);
  EXPECT_EQ(failureCode(callVantorFunction(QStringLiteral("checkExistingIdentity"), Json::object())),
            QStringLiteral("invalid-argument"));
}

TEST_F(BackendGateTest, AStartThatFailedFailsTheCallsAsUnreachable) {
  StartingHost host(device, start.future());
  Services services = startModule(host);
  cloud.stop();
  FirstCalls calls(services, profilePath);
  testing::spinFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(calls.anyFinished());

  start.finish();  // nothing serves
  EXPECT_EQ(failureCode(calls.read), QStringLiteral("unavailable"));
  EXPECT_EQ(failureCode(calls.refresh), QStringLiteral("network-request-failed"));
  EXPECT_EQ(failureCode(calls.callable), QStringLiteral("unavailable"));
  EXPECT_EQ(failureCode(callVantorFunction(QStringLiteral("checkExistingIdentity"), Json::object())),
            QStringLiteral("unavailable"));
}

TEST_F(BackendGateTest, CallsStillHeldWhenTheModuleEndsAreNeverMade) {
  StartingHost host(device, start.future());
  Services services = startModule(host);
  cloud.stop();
  auto signOut = services.auth->signOut();
  FirstCalls calls(services, profilePath);

  host.endModule();
  cloud.restart();
  start.finish();
  testing::spinFor(std::chrono::milliseconds(500));
  EXPECT_TRUE(calls.read.isCanceled());
  EXPECT_TRUE(calls.refresh.isCanceled());
  EXPECT_TRUE(calls.callable.isCanceled());
  EXPECT_TRUE(signOut.isCanceled());
  EXPECT_EQ(calls.snapshots + calls.listenFailures, 0);
  // The held sign-out was not made either.
  EXPECT_TRUE(device.auth().currentUser().has_value());
}

TEST_F(BackendGateTest, WithTheBackendThereCallsGoStraightThrough) {
  start.finish();
  StartingHost host(device, start.future());
  Services services = startModule(host);
  FirstCalls calls(services, profilePath);
  EXPECT_TRUE(testing::await(calls.read).exists());
  EXPECT_TRUE(testing::spinUntil([&] { return calls.snapshots == 1; }));
}

}  // namespace
}  // namespace vantor
