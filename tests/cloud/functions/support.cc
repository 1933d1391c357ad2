#include "support.h"

#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

namespace fntest {

namespace {
const std::string kRoot = "projects/vantor-local/databases/(default)/documents";

fsv1::Value FromJson(const json& j) {
  fsv1::Value v;
  if (j.is_null()) {
    v.set_null_value(google::protobuf::NULL_VALUE);
  } else if (j.is_boolean()) {
    v.set_boolean_value(j.get<bool>());
  } else if (j.is_number_integer()) {
    v.set_integer_value(j.get<int64_t>());
  } else if (j.is_number()) {
    v.set_double_value(j.get<double>());
  } else if (j.is_string()) {
    v.set_string_value(j.get<std::string>());
  } else if (j.is_array()) {
    auto* a = v.mutable_array_value();
    for (const auto& e : j) *a->add_values() = FromJson(e);
  } else {
    auto* m = v.mutable_map_value()->mutable_fields();
    for (const auto& [k, e] : j.items()) (*m)[k] = FromJson(e);
  }
  return v;
}

json ValueToJson(const fsv1::Value& v) {
  switch (v.value_type_case()) {
    case fsv1::Value::kBooleanValue:
      return v.boolean_value();
    case fsv1::Value::kIntegerValue:
      return v.integer_value();
    case fsv1::Value::kDoubleValue:
      return v.double_value();
    case fsv1::Value::kStringValue:
      return v.string_value();
    case fsv1::Value::kTimestampValue:
      return json{{"$time", v.timestamp_value().seconds()}};
    case fsv1::Value::kArrayValue: {
      json a = json::array();
      for (const auto& e : v.array_value().values()) a.push_back(ValueToJson(e));
      return a;
    }
    case fsv1::Value::kMapValue: {
      json m = json::object();
      for (const auto& [k, e] : v.map_value().fields()) m[k] = ValueToJson(e);
      return m;
    }
    default:
      return nullptr;
  }
}
}  // namespace

std::string RecordingTokens::MintCustomToken(const std::string& uid, const json& claims) {
  std::lock_guard lock(mu);
  if (fail) throw std::runtime_error("token issuer down");
  minted.emplace_back(uid, claims);
  return "custom-token-" + uid + "-" + std::to_string(minted.size());
}

void RecordingTokens::RevokeRefreshTokens(const std::string& uid) {
  std::lock_guard lock(mu);
  revoked.push_back(uid);
}

void MemoryObjects::Put(const std::string& path, const std::string& bytes, const std::string& content_type) {
  std::lock_guard lock(mu);
  objects[path] = {bytes, content_type};
}
void MemoryObjects::Remove(const std::string& path) {
  std::lock_guard lock(mu);
  objects.erase(path);
}
bool MemoryObjects::Exists(const std::string& path) {
  std::lock_guard lock(mu);
  return objects.count(path) > 0;
}
std::string MemoryObjects::DownloadUrl(const std::string& path) {
  return "http://127.0.0.1:9/v0/b/test/o/" + path;
}
std::string MemoryObjects::SignedUrl(const std::string& path, std::chrono::seconds ttl) {
  return "http://127.0.0.1:9/signed/" + path + "?ttl=" + std::to_string(ttl.count());
}

std::string DeviceId(int n) {
  char hex[65];
  std::snprintf(hex, sizeof hex, "%064x", n);
  return std::string("dev_") + hex;
}

std::string JpegBytes(size_t size) {
  std::string b(size, '\x11');
  const char head[] = {'\xFF', '\xD8', '\xFF', '\xE0'};
  for (size_t i = 0; i < sizeof head && i < size; ++i) b[i] = head[i];
  return b;
}

std::string Base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::chrono::system_clock::time_point> ParseIsoUtc(const std::string& text) {
  int y, mo, d, h, mi, sec, ms;
  char z = 0;
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &sec, &ms, &z) != 8 ||
      z != 'Z')
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

void FunctionsTest::SetUp() {
  std::random_device rd;
  data_dir_ = std::filesystem::temp_directory_path() /
              ("vantor-functions-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(data_dir_);
  tokens_ = std::make_shared<RecordingTokens>();
  objects_ = std::make_shared<MemoryObjects>();
  // Argon2id at its lowest cost keeps the tests quick; the hashing code path is the same.
  options_.pwhash_opslimit = crypto_pwhash_OPSLIMIT_MIN;
  options_.pwhash_memlimit = crypto_pwhash_MEMLIMIT_MIN;
  clock_ = std::chrono::system_clock::now();
  options_.now = [this] { return clock_; };
  StartServer();
}

void FunctionsTest::TearDown() {
  StopServer();
  std::error_code ec;
  std::filesystem::remove_all(data_dir_, ec);
}

void FunctionsTest::StartServer() {
  server_ = std::make_unique<vantor::cloud::Server>();
  vantor::cloud::ServerOptions so;
  so.host = "127.0.0.1";
  so.port = 0;
  so.data_dir = data_dir_.string();
  so.project_id = "vantor-local";
  server_->Start(so);
  fn_ = std::make_unique<vantor::cloud::functions::FunctionsService>(*server_, tokens_, objects_, options_);
}

void FunctionsTest::StopServer() {
  fn_.reset();
  if (server_) server_->Stop();
  server_.reset();
}

CallOutcome FunctionsTest::Call(const std::string& name, const json& data, const CallerIdentity& caller) {
  return fn_->Call(name, data, caller);
}

json FunctionsTest::Ok(const std::string& name, const json& data, const CallerIdentity& caller) {
  CallOutcome o = Call(name, data, caller);
  EXPECT_TRUE(o.ok) << name << ": " << o.error.status << " " << o.error.message;
  return o.result;
}

json FunctionsTest::Profile(const std::string& pharmacy_name, const std::string& phone,
                            const std::string& governorate, const std::string& device,
                            const std::string& code) {
  return json{{"pharmacyName", pharmacy_name},
              {"pharmacistName", "د. سارة علي"},
              {"phone", phone},
              {"governorate", governorate},
              {"detailedAddress", "الكرادة، شارع 62"},
              {"latitude", 33.3},
              {"longitude", 44.4},
              {"pharmacyImageUrl", nullptr},
              {"hasDelivery", true},
              {"createdAt", "2026-12-17T08:00:00.000"},
              {"isOnDuty", false},
              {"accountCode", code},
              {"activeDeviceId", device},
              {"activeDeviceUpdatedAt", "2026-12-17T08:00:00.001"},
              {"privacyPolicyAccepted", true},
              {"patientDataPledgeAccepted", true},
              {"consentAcceptedAt", "2026-12-17T08:00:00.000"}};
}

Session FunctionsTest::Register(const std::string& pharmacy_name, const std::string& phone,
                                const std::string& governorate, int device) {
  Session s;
  s.device = DeviceId(device);
  s.code = "correct-horse-9";
  json r = Ok("registerAccount",
              {{"role", "pharmacist"}, {"profile", Profile(pharmacy_name, phone, governorate, s.device)}});
  s.uid = r.value("profileId", "");
  s.secret = r.value("sessionSecret", "");
  s.caller = Caller(s.uid, s.device);
  return s;
}

CallerIdentity FunctionsTest::Caller(const std::string& uid, const std::string& device,
                                     const std::string& role) {
  return CallerIdentity{uid, role, uid, device, "127.0.0.1"};
}

std::optional<fsv1::Document> FunctionsTest::Get(const std::string& path) {
  fsv1::GetDocumentRequest req;
  req.set_name(kRoot + "/" + path);
  fsv1::Document doc;
  auto s = server_->GetDocument(req, &doc);
  if (s.error_code() == grpc::StatusCode::NOT_FOUND) return std::nullopt;
  if (!s.ok()) throw std::runtime_error(s.error_message());
  return doc;
}

void FunctionsTest::Put(const std::string& path, const json& fields) {
  fsv1::CommitRequest req;
  req.set_database("projects/vantor-local/databases/(default)");
  auto* w = req.add_writes();
  w->mutable_update()->set_name(kRoot + "/" + path);
  for (const auto& [k, v] : fields.items()) (*w->mutable_update()->mutable_fields())[k] = FromJson(v);
  fsv1::CommitResponse resp;
  auto s = server_->Commit(req, &resp);
  if (!s.ok()) throw std::runtime_error(s.error_message());
}

void FunctionsTest::Patch(const std::string& path, const json& fields) {
  fsv1::CommitRequest req;
  req.set_database("projects/vantor-local/databases/(default)");
  auto* w = req.add_writes();
  w->mutable_update()->set_name(kRoot + "/" + path);
  for (const auto& [k, v] : fields.items()) {
    (*w->mutable_update()->mutable_fields())[k] = FromJson(v);
    w->mutable_update_mask()->add_field_paths(k);
  }
  fsv1::CommitResponse resp;
  auto s = server_->Commit(req, &resp);
  if (!s.ok()) throw std::runtime_error(s.error_message());
}

void FunctionsTest::Delete(const std::string& path) {
  fsv1::CommitRequest req;
  req.set_database("projects/vantor-local/databases/(default)");
  req.add_writes()->set_delete_(kRoot + "/" + path);
  fsv1::CommitResponse resp;
  auto s = server_->Commit(req, &resp);
  if (!s.ok()) throw std::runtime_error(s.error_message());
}

size_t FunctionsTest::Count(const std::string& collection) {
  fsv1::RunQueryRequest req;
  req.set_parent(kRoot);
  req.mutable_structured_query()->add_from()->set_collection_id(collection);
  std::vector<fsv1::RunQueryResponse> out;
  auto s = server_->RunQuery(req, &out);
  if (!s.ok()) throw std::runtime_error(s.error_message());
  size_t n = 0;
  for (const auto& r : out) n += r.has_document();
  return n;
}

json FunctionsTest::ToJson(const fsv1::Document& doc) {
  json m = json::object();
  for (const auto& [k, v] : doc.fields()) m[k] = ValueToJson(v);
  return m;
}

}  // namespace fntest
