#include "test_cloud.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPromise>
#include <QRandomGenerator>
#include <QThread>

#include "adapters.h"
#include "client.h"
#include "core/functions/function_transport.h"
#include "core/functions/identity_token.h"
#include "firebase_auth/src/firebase_auth.h"
#include "firebase_storage/src/firebase_storage.h"
#include "ui/auth_state.h"
#include "ui/local_store.h"
#include "vantor/backend/secret_store.h"
#include "vantor/cloud/functions_http.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/tool.h"
#include "vantor/cloud/tool_http.h"

namespace vantor::testing {

namespace {

constexpr char kProject[] = "vantor-local";
constexpr char kRegion[] = "me-central1";
constexpr char kBucket[] = "vantor-local.appspot.com";
constexpr char kApiKey[] = "test-api-key";

void postToUi(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

template <typename T>
QFuture<T> ready(T value) {
  return QtFuture::makeReadyFuture(std::move(value));
}

template <typename T, typename E>
QFuture<T> failed(const E& error) {
  QPromise<T> promise;
  promise.start();
  promise.setException(std::make_exception_ptr(error));
  promise.finish();
  return promise.future();
}

QString newDeviceId() {
  QString id = QStringLiteral("dev_");
  for (int i = 0; i < 32; ++i)
    id += QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(256), 2, 16, QLatin1Char('0'));
  return id;
}

}  // namespace

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!done()) QThread::usleep(200);
  }
  return true;
}

void spinFor(std::chrono::milliseconds duration) {
  spinUntil([] { return false; }, duration);
}

// ---- fakes ----

QFuture<bool> FakeUrlLauncher::canLaunch(const QUrl& url) {
  asked.push_back(url);
  return ready(handledSchemes.contains(url.scheme()));
}

QFuture<bool> FakeUrlLauncher::launch(const QUrl& url) {
  if (failLaunch) return failed<bool>(url_launcher::UrlLauncherError("the opener could not be run"));
  if (!handledSchemes.contains(url.scheme())) return ready(false);
  launched.push_back(url);
  return ready(true);
}

QFuture<std::optional<file_picker::PickedImage>> FakeFilePicker::pickImage(
    file_picker::ImageSource source, const file_picker::ImageLimits& limits) {
  requests.emplace_back(source, limits);
  if (failure) return failed<std::optional<file_picker::PickedImage>>(*failure);
  return ready(next);
}

QFuture<bool> FakeGeolocator::isLocationServiceEnabled() { return ready(serviceEnabled); }
QFuture<geolocator::LocationPermission> FakeGeolocator::checkPermission() { return ready(permission); }
QFuture<geolocator::LocationPermission> FakeGeolocator::requestPermission() {
  permission = permissionAfterRequest;
  return ready(permission);
}
QFuture<geolocator::Position> FakeGeolocator::getCurrentPosition() {
  if (failure) return failed<geolocator::Position>(*failure);
  return ready(position);
}

file_picker::PickedImage jpegImage(int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 80);
  return {bytes, QStringLiteral("picture.jpg"), QStringLiteral("image/jpeg")};
}

// ---- the cloud ----

TestCloud::TestCloud() {
  if (!data_.isValid()) throw std::runtime_error("no temporary folder for the cloud");
  start();
  // Every call of the function transports goes to this cloud.
  FunctionTransportSettings transport = FunctionTransportSettings::defaults();
  transport.baseUrl = functionsBaseUrl();
  setFunctionTransportSettings(transport);
}

TestCloud::~TestCloud() {
  setIdentityTokenSource(nullptr);
  setFunctionTransportSettings(FunctionTransportSettings::defaults());
  tool_.reset();
  if (cloud_) cloud_->Stop();
  functions_.reset();
  cloud_.reset();
}

void TestCloud::start() {
  cloud::LocalCloudOptions options;
  options.grpc_port = grpcPort_;
  options.http_port = httpPort_;
  options.data_dir = data_.filePath(QStringLiteral("cloud")).toStdString();
  options.project_id = kProject;
  options.region = kRegion;
  options.bucket = kBucket;
  options.api_key = kApiKey;
  cloud_ = cloud::LocalCloud::Start(options);
  grpcPort_ = cloud_->grpc_port();
  httpPort_ = cloud_->http_port();
  cloud::functions::FunctionsOptions functionOptions;
  // Account codes are hashed as in production, only faster: tests register many accounts.
  functionOptions.pwhash_opslimit = 1;
  functionOptions.pwhash_memlimit = 8ULL * 1024 * 1024;
  functions_ = cloud::functions::InstallFunctions(*cloud_, functionOptions);
  cloud::tool::InstallToolCallable(*cloud_);
  toolTokens_ = std::make_unique<cloud::functions::CloudTokens>(cloud_->shared_tokens());
  toolFiles_ = std::make_unique<cloud::functions::CloudFiles>(cloud_->shared_storage());
  tool_ = std::make_unique<cloud::tool::PatientAdmin>(
      cloud::tool::ToolContext{&cloud_->database(), kProject, toolFiles_.get(), toolTokens_.get()});
}

void TestCloud::stop() {
  tool_.reset();
  cloud_->Stop();
  functions_.reset();
  cloud_.reset();
}

void TestCloud::restart() {
  if (cloud_) stop();
  start();
}

QString TestCloud::httpBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(httpPort_); }
QString TestCloud::firestoreEndpoint() const { return QStringLiteral("127.0.0.1:%1").arg(grpcPort_); }
QString TestCloud::functionsBaseUrl() const {
  return httpBase() + QStringLiteral("/%1/%2").arg(QLatin1String(kProject), QLatin1String(kRegion));
}

nlohmann::json TestCloud::call(const std::string& name, const nlohmann::json& data, const std::string& uid) {
  cloud::functions::CallerIdentity caller;
  caller.peer = "test";
  if (!uid.empty()) {
    caller.uid = uid;
    caller.role = "pharmacist";
    caller.profile_id = uid;
  }
  const auto outcome = functions_->Call(name, data, caller);
  if (!outcome.ok)
    throw std::runtime_error(name + " failed: " + outcome.error.status + " " + outcome.error.message);
  return outcome.result;
}

namespace {

nlohmann::json valueAsJson(const google::firestore::v1::Value& value) {
  using Value = google::firestore::v1::Value;
  switch (value.value_type_case()) {
    case Value::kBooleanValue:
      return value.boolean_value();
    case Value::kIntegerValue:
      return value.integer_value();
    case Value::kDoubleValue:
      return value.double_value();
    case Value::kStringValue:
      return value.string_value();
    case Value::kBytesValue:
      return value.bytes_value();
    case Value::kReferenceValue:
      return value.reference_value();
    case Value::kTimestampValue:
      return nlohmann::json{{"$time", value.timestamp_value().seconds()}};
    case Value::kGeoPointValue:
      return nlohmann::json{{"latitude", value.geo_point_value().latitude()},
                            {"longitude", value.geo_point_value().longitude()}};
    case Value::kArrayValue: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& element : value.array_value().values()) array.push_back(valueAsJson(element));
      return array;
    }
    case Value::kMapValue: {
      nlohmann::json map = nlohmann::json::object();
      for (const auto& [key, element] : value.map_value().fields()) map[key] = valueAsJson(element);
      return map;
    }
    default:
      return nullptr;
  }
}

void jsonAsValue(const nlohmann::json& json, google::firestore::v1::Value& value) {
  if (json.is_null()) {
    value.set_null_value(google::protobuf::NULL_VALUE);
  } else if (json.is_boolean()) {
    value.set_boolean_value(json.get<bool>());
  } else if (json.is_number_integer()) {
    value.set_integer_value(json.get<int64_t>());
  } else if (json.is_number()) {
    value.set_double_value(json.get<double>());
  } else if (json.is_string()) {
    value.set_string_value(json.get<std::string>());
  } else if (json.is_array()) {
    auto* array = value.mutable_array_value();
    for (const auto& element : json) jsonAsValue(element, *array->add_values());
  } else if (json.is_object() && json.size() == 1 && json.contains("$time")) {
    value.mutable_timestamp_value()->set_seconds(json["$time"].get<int64_t>());
  } else {
    auto& fields = *value.mutable_map_value()->mutable_fields();
    for (const auto& [key, element] : json.items()) jsonAsValue(element, fields[key]);
  }
}

}  // namespace

void TestCloud::writeDocuments(const std::vector<std::pair<std::string, nlohmann::json>>& documents,
                               bool merge) {
  const std::string database = std::string("projects/") + kProject + "/databases/(default)";
  google::firestore::v1::CommitRequest request;
  request.set_database(database);
  for (const auto& [path, fields] : documents) {
    auto* write = request.add_writes();
    auto* document = write->mutable_update();
    document->set_name(database + "/documents/" + path);
    for (const auto& [key, element] : fields.items()) {
      jsonAsValue(element, (*document->mutable_fields())[key]);
      if (merge) write->mutable_update_mask()->add_field_paths(key);
    }
  }
  google::firestore::v1::CommitResponse response;
  const grpc::Status status = cloud_->database().Commit(request, &response);
  if (!status.ok()) throw std::runtime_error("writing documents failed: " + status.error_message());
}

std::optional<nlohmann::json> TestCloud::document(const std::string& path) {
  google::firestore::v1::GetDocumentRequest request;
  request.set_name(std::string("projects/") + kProject + "/databases/(default)/documents/" + path);
  google::firestore::v1::Document document;
  const grpc::Status status = cloud_->database().GetDocument(request, &document);
  if (status.error_code() == grpc::StatusCode::NOT_FOUND) return std::nullopt;
  if (!status.ok()) throw std::runtime_error("reading " + path + " failed: " + status.error_message());
  nlohmann::json fields = nlohmann::json::object();
  for (const auto& [key, value] : document.fields()) fields[key] = valueAsJson(value);
  return fields;
}

nlohmann::json TestCloud::call(const std::string& name, const nlohmann::json& data, const Pharmacy& as) {
  cloud::functions::CallerIdentity caller;
  caller.peer = "test";
  caller.uid = as.pharmacistId.toStdString();
  caller.role = "pharmacist";
  caller.profile_id = caller.uid;
  caller.device_id = as.deviceId.toStdString();
  const auto outcome = functions_->Call(name, data, caller);
  if (!outcome.ok)
    throw std::runtime_error(name + " failed: " + outcome.error.status + " " + outcome.error.message);
  return outcome.result;
}

QString TestCloud::mintCustomToken(const QString& uid, const nlohmann::json& claims) {
  return QString::fromStdString(toolTokens_->MintCustomToken(uid.toStdString(), claims));
}

TestCloud::Pharmacy TestCloud::registerPharmacy(TestDevice& device, const PharmacySeed& seed) {
  const QString deviceId = device.deviceId();
  const nlohmann::json profile = {
      {"pharmacyName", seed.pharmacyName.toStdString()},
      {"pharmacistName", seed.pharmacistName.toStdString()},
      {"phone", seed.phone.toStdString()},
      {"governorate", seed.governorate.toStdString()},
      {"detailedAddress", seed.address.toStdString()},
      {"latitude", 33.3152},
      {"longitude", 44.3661},
      {"hasDelivery", seed.hasDelivery},
      {"accountCode", seed.accountCode.toStdString()},
      {"activeDeviceId", deviceId.toStdString()},
      {"privacyPolicyAccepted", true},
      {"patientDataPledgeAccepted", true},
  };
  const auto result = call("registerAccount", {{"role", "pharmacist"}, {"profile", profile}});
  auto text = [&](const char* key) { return QString::fromStdString(result.value(key, std::string())); };
  return {text("profileId"), seed.pharmacyName, seed.phone,          seed.governorate,
          seed.accountCode,  deviceId,          text("customToken"), text("sessionSecret")};
}

// ---- a device ----

TestDevice::TestDevice(TestCloud& cloud) : cloud_(cloud) {
  if (!data_.isValid()) throw std::runtime_error("no temporary folder for the device");
  dataFolder_ = data_.path();
  store_ = std::make_unique<LocalStore>(QDir(dataFolder_).filePath(QStringLiteral("settings.json")));
  backend::UiThread ui(postToUi);
  backend::SecretStore secrets(QStringLiteral("vantor-test"),
                               QDir(dataFolder_).filePath(QStringLiteral("secrets")));
  secrets.setUseSecretService(false);
  auth_ = std::make_unique<backend::FirebaseAuth>(
      backend::AuthConfig{QString::fromLatin1(kApiKey), QString::fromLatin1(kProject), cloud.httpBase()}, ui,
      secrets);
  storage_ = std::make_unique<backend::FirebaseStorage>(
      backend::StorageConfig{QString::fromLatin1(kBucket), cloud.httpBase(), cloud.functionsBaseUrl()}, ui,
      auth_.get());
  firestore::ClientOptions options;
  options.endpoint = cloud.firestoreEndpoint().toStdString();
  options.projectId = kProject;
  options.poster = postToUi;
  options.callTimeout = std::chrono::seconds(10);
  options.reconnectInitial = std::chrono::milliseconds(100);
  options.reconnectMax = std::chrono::milliseconds(400);
  database_ = firestore::createGrpcFirestore(std::move(options));
  await(auth_->ready());
  authState_ = std::make_unique<AuthState>(*auth_);
  // The database sends whatever identity token the user holds now.
  database_->setTokenProvider([auth = auth_.get()] { return auth->cachedIdToken(); });
  QObject::connect(authState_.get(), &AuthState::userChanged, [db = database_.get(), auth = auth_.get()] {
    db->setTokenProvider([auth] { return auth->cachedIdToken(); });
  });

  services_.database = database_.get();
  services_.auth = auth_.get();
  services_.storage = storage_.get();
  services_.filePicker = &filePicker_;
  services_.geolocator = &geolocator_;
  services_.urlLauncher = &urlLauncher_;
  services_.store = store_.get();
  services_.authState = authState_.get();
  services_.alerts = &alerts_;
  makeCurrent();
}

TestDevice::~TestDevice() {
  authState_.reset();
  database_.reset();
  storage_.reset();
  auth_.reset();
}

backend::FirebaseAuthApi& TestDevice::auth() { return *auth_; }

void TestDevice::makeCurrent() {
  class Source final : public IdentityTokenSource {
   public:
    explicit Source(backend::FirebaseAuthApi& auth) : auth_(auth) {}
    QCoro::Task<std::optional<QString>> currentIdToken() override {
      if (!auth_.currentUser()) co_return std::nullopt;
      co_return co_await auth_.idToken(false);
    }

   private:
    backend::FirebaseAuthApi& auth_;
  };
  setIdentityTokenSource(std::make_shared<Source>(*auth_));
}

void TestDevice::signIn(const QString& customToken) { await(auth_->signInWithCustomToken(customToken)); }

QString TestDevice::deviceId() {
  QString id = store_->getString(QStringLiteral("local_device_id")).value_or(QString()).trimmed();
  if (id.isEmpty()) {
    id = newDeviceId();
    store_->setString(QStringLiteral("local_device_id"), id);
  }
  return id;
}

}  // namespace vantor::testing
