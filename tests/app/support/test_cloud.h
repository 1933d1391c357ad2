// What a state-class test stands on: the whole local cloud in this process (database with its
// access rules, sign-in, storage, functions, the patient and admin tool) on free loopback
// ports, and "devices": one program's worth of real backend clients (the same plug-in code the
// program runs) with a private local store and fakes for the system's plug-ins, handed to the
// code under test as a Services object.
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "ui/desktop_alerts.h"
#include "ui/services.h"
#include "vantor/file_picker/file_picker.h"
#include "vantor/geolocator/geolocator.h"
#include "vantor/url_launcher/url_launcher.h"

namespace vantor::cloud {
class LocalCloud;
}
namespace vantor::cloud::functions {
class FunctionsService;
class ObjectStore;
class TokenIssuer;
}  // namespace vantor::cloud::functions
namespace vantor::cloud::tool {
class PatientAdmin;
}
namespace vantor::backend {
class FirebaseAuth;
class FirebaseStorage;
}  // namespace vantor::backend

namespace vantor::testing {

// ---- waiting on the UI thread ----

struct TimedOut : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the event loop until `done` holds; false when `limit` passed first.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Runs the event loop for a while whatever happens (to see that nothing more arrives).
void spinFor(std::chrono::milliseconds duration);

// Runs a coroutine to its end on the event loop and gives its value or throws its failure
// (TimedOut when it never ends).
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr failure;
  bool finished = false;
  auto driver = [](QCoro::Task<T> task, auto& value, auto& failure, bool& finished) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        value = true;
      } else {
        value = co_await std::move(task);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  }(std::move(task), value, failure, finished);
  if (!spinUntil([&] { return finished; }, limit)) throw TimedOut("the coroutine did not finish");
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

template <typename T>
T await(QFuture<T> future, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  if (!spinUntil([&] { return future.isFinished(); }, limit)) throw TimedOut("the future did not finish");
  if constexpr (std::is_void_v<T>) {
    future.waitForFinished();  // throws the stored failure
  } else {
    return future.result();
  }
}

// ---- fakes of the system's plug-ins ----

class FakeAlerts final : public DesktopAlerts {
 public:
  struct Notification {
    QString title;
    QString body;
  };
  void playAlertSound() override { ++sounds; }
  QCoro::Task<> showNotification(QString title, QString body) override {
    notifications.push_back({std::move(title), std::move(body)});
    co_return;
  }
  int sounds = 0;
  std::vector<Notification> notifications;
};

class FakeUrlLauncher final : public url_launcher::UrlLauncher {
 public:
  QFuture<bool> canLaunch(const QUrl& url) override;
  QFuture<bool> launch(const QUrl& url) override;
  // Schemes the desktop has a handler for; every launch of another scheme answers false.
  QStringList handledSchemes{"https", "tel", "whatsapp"};
  // When set, launch() fails with UrlLauncherError.
  bool failLaunch = false;
  std::vector<QUrl> asked;
  std::vector<QUrl> launched;
};

class FakeFilePicker final : public file_picker::FilePicker {
 public:
  QFuture<std::optional<file_picker::PickedImage>> pickImage(file_picker::ImageSource source,
                                                             const file_picker::ImageLimits& limits) override;
  // What the next pick gives: an image, or nothing (the user cancelled).
  std::optional<file_picker::PickedImage> next;
  std::optional<file_picker::FilePickerError> failure;
  std::vector<std::pair<file_picker::ImageSource, file_picker::ImageLimits>> requests;
};

class FakeGeolocator final : public geolocator::Geolocator {
 public:
  QFuture<bool> isLocationServiceEnabled() override;
  QFuture<geolocator::LocationPermission> checkPermission() override;
  QFuture<geolocator::LocationPermission> requestPermission() override;
  QFuture<geolocator::Position> getCurrentPosition() override;
  bool serviceEnabled = true;
  geolocator::LocationPermission permission = geolocator::LocationPermission::WhileInUse;
  geolocator::LocationPermission permissionAfterRequest = geolocator::LocationPermission::WhileInUse;
  geolocator::Position position{33.3152, 44.3661};
  std::optional<geolocator::GeolocatorError> failure;
};

// A small JPEG picture (a coloured square), as the file picker hands pictures over.
file_picker::PickedImage jpegImage(int side = 64);

// ---- the cloud and its devices ----

class TestDevice;

class TestCloud {
 public:
  TestCloud();
  ~TestCloud();
  TestCloud(const TestCloud&) = delete;
  TestCloud& operator=(const TestCloud&) = delete;

  cloud::LocalCloud& cloud() { return *cloud_; }
  cloud::functions::FunctionsService& functions() { return *functions_; }
  // The patient side and the administration, acting on the database directly.
  cloud::tool::PatientAdmin& tool() { return *tool_; }

  QString httpBase() const;           // "http://127.0.0.1:<port>"
  QString firestoreEndpoint() const;  // "127.0.0.1:<port>"
  QString functionsBaseUrl() const;   // where callable functions live

  // Stops the whole cloud (nothing answers afterwards), and starts it again on the same ports
  // and data.
  void stop();
  void restart();

  struct Pharmacy {
    QString pharmacistId;
    QString pharmacyName;
    QString phone;
    QString governorate;
    QString accountCode;
    QString deviceId;  // the device the account was registered on
    QString customToken;
    QString sessionSecret;
  };
  struct PharmacySeed {
    QString pharmacyName;
    QString phone;
    QString governorate = QStringLiteral("بغداد");
    QString pharmacistName = QStringLiteral("صيدلاني الاختبار");
    QString address = QStringLiteral("شارع الاختبار");
    bool hasDelivery = false;
    QString accountCode = QStringLiteral("Code-12345");
  };
  // Registers a pharmacy through the registration function, as `device` (its device
  // identifier is stored in the device's store when it has none).
  Pharmacy registerPharmacy(TestDevice& device, const PharmacySeed& seed);

  // Calls one function as a caller with no token (or as `uid`'s pharmacist session).
  nlohmann::json call(const std::string& name, const nlohmann::json& data, const std::string& uid = {});
  // Calls one function as the pharmacy's session on the device it was registered on (the
  // functions that act for a pharmacy check the session's device).
  nlohmann::json call(const std::string& name, const nlohmann::json& data, const Pharmacy& as);

  // A document as the server holds it, whatever the access rules say ("orders/o1/responses/p1"):
  // its fields as JSON, time stamps as {"$time": seconds}, references as their path; nothing
  // when it does not exist.
  std::optional<nlohmann::json> document(const std::string& path);

  // Writes documents straight into the database, whatever the access rules say (the other side
  // of document(), in the same JSON form): each path gets the given fields, replacing the
  // document, or, with `merge`, changing only those fields. Commits of at most 500 writes (up to
  // 500 documents arrive in one commit, so listeners see them in one snapshot); {"$time": seconds}
  // is a time stamp.
  void putDocuments(const std::vector<std::pair<std::string, nlohmann::json>>& documents, bool merge = false);
  void putDocument(const std::string& path, const nlohmann::json& fields, bool merge = false) {
    putDocuments({{path, fields}}, merge);
  }

  // A custom token for `uid` carrying `claims`, as the functions mint them (for sign-ins the
  // functions would never hand out: other roles, missing claims).
  QString mintCustomToken(const QString& uid, const nlohmann::json& claims);

 private:
  void start();

  QTemporaryDir data_;
  int grpcPort_ = 0;
  int httpPort_ = 0;
  std::unique_ptr<cloud::LocalCloud> cloud_;
  std::shared_ptr<cloud::functions::FunctionsService> functions_;
  std::unique_ptr<cloud::functions::TokenIssuer> toolTokens_;
  std::unique_ptr<cloud::functions::ObjectStore> toolFiles_;
  std::unique_ptr<cloud::tool::PatientAdmin> tool_;
};

// One program's clients: real authentication, database and storage clients of the cloud, a
// local store of its own, and fakes for the rest. The function transports take the identity
// token of the device made current last (`makeCurrent`, done by the constructor).
class TestDevice {
 public:
  explicit TestDevice(TestCloud& cloud);
  ~TestDevice();
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  Services& services() { return services_; }
  firestore::Firestore& database() { return *database_; }
  backend::FirebaseAuthApi& auth();
  LocalStore& store() { return *store_; }
  AuthState& authState() { return *authState_; }
  FakeAlerts& alerts() { return alerts_; }
  FakeUrlLauncher& urlLauncher() { return urlLauncher_; }
  FakeFilePicker& filePicker() { return filePicker_; }
  FakeGeolocator& geolocator() { return geolocator_; }
  const QString& dataFolder() const { return dataFolder_; }

  // The function transports send this device's identity token from now on.
  void makeCurrent();
  // Signs in with a custom token, as the program does after login.
  void signIn(const QString& customToken);
  // This device's identifier in its store (made when there is none).
  QString deviceId();

 private:
  TestCloud& cloud_;
  QTemporaryDir data_;
  QString dataFolder_;
  std::unique_ptr<LocalStore> store_;
  std::unique_ptr<backend::FirebaseAuth> auth_;
  std::unique_ptr<backend::FirebaseStorage> storage_;
  std::unique_ptr<firestore::Firestore> database_;
  std::unique_ptr<AuthState> authState_;
  FakeAlerts alerts_;
  FakeUrlLauncher urlLauncher_;
  FakeFilePicker filePicker_;
  FakeGeolocator geolocator_;
  Services services_;
};

}  // namespace vantor::testing
