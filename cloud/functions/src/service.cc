#include <sodium.h>
#include <sqlite3.h>

#include <filesystem>

#include <iostream>
#include <map>
#include <stdexcept>

#include "service_impl.h"
#include "vantor/cloud/callable_status.h"
#include "vantor/cloud/private_files.h"
#include "vantor/cloud/server.h"

namespace vantor::cloud::functions {

struct RateLimiter::Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close(db); }
  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

namespace {

int64_t Micros(RateLimiter::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace

RateLimiter::RateLimiter(const std::string& folder) {
  if (folder.empty()) return;
  std::filesystem::create_directories(folder);
  const std::string path = (std::filesystem::path(folder) / "rate_limits.sqlite3").string();
  // Private before SQLite opens it: its -wal and -shm files take the same mode.
  MakePrivateFile(path);
  db_ = std::make_unique<Db>();
  if (sqlite3_open_v2(path.c_str(), &db_->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK ||
      !db_->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE IF NOT EXISTS events(key TEXT NOT NULL, at_us INTEGER NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS events_key ON events(key, at_us);"))
    throw std::runtime_error("cannot open the rate limits in " + path);
  // The events of the last day come back into memory; older ones are of no use to any window.
  const int64_t day_ago = Micros(Clock::now()) - 24LL * 3600 * 1000000;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_->db, "DELETE FROM events WHERE at_us < ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, day_ago);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(db_->db, "SELECT key, at_us FROM events ORDER BY at_us", -1, &st, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      events_[key ? key : ""].push_back(
          Clock::time_point(std::chrono::microseconds(sqlite3_column_int64(st, 1))));
    }
  }
  sqlite3_finalize(st);
}

RateLimiter::~RateLimiter() = default;

size_t RateLimiter::CountLocked(const std::string& key, Clock::time_point since) {
  auto it = events_.find(key);
  if (it == events_.end()) return 0;
  auto& q = it->second;
  while (!q.empty() && q.front() <= since) q.pop_front();
  if (q.empty()) {
    events_.erase(it);
    return 0;
  }
  return q.size();
}

void RateLimiter::RecordLocked(const std::string& key, Clock::time_point now) {
  auto& q = events_[key];
  q.push_back(now);
  // A key is never asked about with a limit above a few dozen: keep no more than that.
  while (q.size() > 256) q.pop_front();
  if (!db_) return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_->db, "INSERT INTO events(key, at_us) VALUES(?, ?)", -1, &st, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, Micros(now));
    if (sqlite3_step(st) != SQLITE_DONE)
      std::cerr << "vantor-cloud functions: a rate-limit event was not stored\n";
  }
  sqlite3_finalize(st);
}

bool RateLimiter::Exceeded(const std::string& key, int limit, std::chrono::seconds window,
                           Clock::time_point now) {
  std::lock_guard lock(mu_);
  return CountLocked(key, now - window) >= static_cast<size_t>(limit);
}

bool RateLimiter::Acquire(const std::string& key, int limit, std::chrono::seconds window,
                          Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (CountLocked(key, now - window) >= static_cast<size_t>(limit)) return false;
  RecordLocked(key, now);
  return true;
}

void RateLimiter::Record(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  RecordLocked(key, now);
}

void RateLimiter::Release(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = events_.find(key);
  if (it == events_.end() || it->second.empty()) return;
  const int64_t at = Micros(it->second.back());
  it->second.pop_back();
  if (it->second.empty()) events_.erase(it);
  if (!db_) return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(
          db_->db,
          "DELETE FROM events WHERE rowid = (SELECT rowid FROM events WHERE key = ? AND at_us = ? "
          "LIMIT 1)",
          -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, at);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
}

void RateLimiter::Reset(const std::string& key) {
  std::lock_guard lock(mu_);
  events_.erase(key);
  if (!db_) return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_->db, "DELETE FROM events WHERE key = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
}

bool IsSuspended(const fsv1::Document& profile) {
  const Value* active = Field(profile, "is_active");
  if (active && active->value_type_case() == Value::kBooleanValue && !active->boolean_value()) return true;
  std::string status = Str(profile, "account_status", "active");
  return status == "suspended" || status == "deleted";
}

bool GovernorateMatches(const fsv1::Document& order, const fsv1::Document& profile) {
  std::string g = Trim(Str(order, "order_governorate", "واسط"));
  std::string p = Trim(Str(profile, "pharmacy_governorate", "واسط"));
  return g == kAllGovernorates || g == p;
}

FunctionsService::Impl::Impl(Server& server, std::shared_ptr<TokenIssuer> tokens_,
                             std::shared_ptr<ObjectStore> objects_, FunctionsOptions options)
    : store(server, options.project_id),
      tokens(std::move(tokens_)),
      objects(std::move(objects_)),
      opt(std::move(options)),
      limiter(opt.state_dir) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  dummy_hash = Hash(RandomId(32));
}

std::chrono::system_clock::time_point FunctionsService::Impl::Now() const {
  return opt.now ? opt.now() : std::chrono::system_clock::now();
}

std::string FunctionsService::Impl::Hash(const std::string& secret) const {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, secret.data(), secret.size(), opt.pwhash_opslimit, opt.pwhash_memlimit) != 0) {
    std::cerr << "vantor-cloud functions: hashing ran out of memory\n";
    Fail("UNAVAILABLE", "The server is busy. Try again.");
  }
  return out;
}

bool FunctionsService::Impl::Verify(const std::string& hash, const std::string& secret) {
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), secret.data(), secret.size()) == 0;
}

std::string FunctionsService::Impl::NewSessionSecret() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return hex;
}

bool FunctionsService::Impl::SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string FunctionsService::Impl::IdentityDoc(const std::string& kind, const std::string& normalized) {
  std::string input = kind + ":" + normalized;
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(kIdentities) + "/" + kind + "_" + hex;
}

Pharmacy FunctionsService::Impl::LoadCaller(const CallerIdentity& caller, const std::string& txn) const {
  if (caller.uid.empty()) Fail("UNAUTHENTICATED", "Sign in to call this function.");
  if (caller.role != "pharmacist")
    Fail("PERMISSION_DENIED", "Only a pharmacy account may call this function.");
  if (!caller.profile_id.empty() && caller.profile_id != caller.uid)
    Fail("PERMISSION_DENIED", "The sign-in does not match the account.");
  if (!IsDocumentId(caller.uid)) Fail("UNAUTHENTICATED", "Sign in to call this function.");
  Pharmacy p;
  p.uid = caller.uid;
  auto account = store.Get(std::string(kAccounts) + "/" + caller.uid, txn);
  auto profile = store.Get(std::string(kProfiles) + "/" + caller.uid, txn);
  if (!account || !profile)
    Fail("PERMISSION_DENIED", "Account unavailable.", json{{"reason", "account-unavailable"}});
  if (IsSuspended(*profile))
    Fail("PERMISSION_DENIED", "Account unavailable.", json{{"reason", "account-suspended"}});
  std::string active = Str(*account, "active_device_id");
  if (active.empty() || !SameText(active, caller.device_id))
    Fail("UNAUTHENTICATED", "This device's session has ended. Log in again.");
  p.profile = std::move(*profile);
  p.account = std::move(*account);
  return p;
}

std::string FunctionsService::Impl::Mint(const std::string& uid, const std::string& device_id) const {
  if (!tokens) throw std::runtime_error("no token issuer is configured");
  return tokens->MintCustomToken(uid,
                                 json{{"role", "pharmacist"}, {"profile_id", uid}, {"device_id", device_id}});
}

std::string FunctionsService::Impl::MintOrUnavailable(const std::string& uid, const std::string& device_id,
                                                      const char* function) const {
  try {
    return Mint(uid, device_id);
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud functions: " << function << ": no sign-in token: " << e.what() << "\n";
    Fail("UNAVAILABLE", "Signing in is not available right now. Try again.");
  }
}

json FunctionsService::Impl::SessionResult(const std::string& uid, const std::string& token,
                                           const std::string& secret) const {
  // camelCase first; the snake_case names are the fallbacks that older clients read.
  return json{{"success", true},   {"customToken", token},  {"sessionSecret", secret},
              {"profileId", uid},  {"custom_token", token}, {"session_secret", secret},
              {"profile_id", uid}, {"pharmacist_uid", uid}, {"role", "pharmacist"}};
}

ObjectStore& FunctionsService::Impl::Objects() const {
  if (!objects) Fail("UNAVAILABLE", "File storage is not available.");
  return *objects;
}

void FunctionsService::Impl::CheckRate(const std::string& key, int limit) const {
  if (limiter.Exceeded(key, limit, opt.failure_window, Now()))
    Fail("RESOURCE_EXHAUSTED", "Too many attempts. Wait a while, then try again.");
}

void FunctionsService::Impl::TakeAttempt(const std::string& key, int limit, const char* message) const {
  if (!limiter.Acquire(key, limit, opt.failure_window, Now())) Fail("RESOURCE_EXHAUSTED", message);
}

std::pair<std::string, std::string> ReadImage(const Args& a, size_t max_bytes) {
  std::string declared = a.Text("contentType", 1, 64);
  if (declared != "image/jpeg" && declared != "image/png" && declared != "image/webp" &&
      declared != "image/jpg")
    InvalidArgument("`contentType` must be an image type (JPEG, PNG or WebP).");
  const auto& b64 = a.Get("imageBase64");
  if (!b64.is_string()) InvalidArgument("`imageBase64` must be a text.");
  auto bytes = DecodeBase64(b64.get_ref<const std::string&>(), max_bytes);
  if (!bytes || bytes->empty())
    InvalidArgument("`imageBase64` is not standard Base64 of an image within the size limit.");
  std::string type = SniffImageType(*bytes);
  if (type.empty()) InvalidArgument("The file is not an image.");
  return {std::move(*bytes), type};
}

namespace {

using Member = json (FunctionsService::Impl::*)(const Args&, const CallerIdentity&);

const std::map<std::string, Member>& Table() {
  using I = FunctionsService::Impl;
  static const std::map<std::string, Member> kTable = {
      {"registerAccount", &I::RegisterAccount},
      {"checkExistingIdentity", &I::CheckExistingIdentity},
      {"loginWithAccountCode", &I::LoginWithAccountCode},
      {"restoreDeviceSession", &I::RestoreDeviceSession},
      {"logoutDeviceSession", &I::LogoutDeviceSession},
      {"registerPharmacistPushDevice", &I::RegisterPharmacistPushDevice},
      {"getPharmacistDeviceDutyStatus", &I::GetPharmacistDeviceDutyStatus},
      {"setPharmacistDeviceDutyStatus", &I::SetPharmacistDeviceDutyStatus},
      {"respondToOrderSecure", &I::RespondToOrderSecure},
      {"withdrawPharmacyResponseSecure", &I::WithdrawPharmacyResponseSecure},
      {"uploadPharmacyImageSecure", &I::UploadPharmacyImageSecure},
      {"syncOpenResponsePharmacyImage", &I::SyncOpenResponsePharmacyImage},
      {"getPrescriptionAccessUrl", &I::GetPrescriptionAccessUrl},
      {"acceptPharmacyConsultation", &I::AcceptPharmacyConsultation},
      {"sendPharmacyConsultationMessage", &I::SendPharmacyConsultationMessage},
      {"sendPharmacyConsultationImage", &I::SendPharmacyConsultationImage},
      {"endPharmacyConsultation", &I::EndPharmacyConsultation},
      {"endPatientPharmacyConsultation", &I::EndPatientPharmacyConsultation},
      {"getPharmacyConsultationImageAccessUrl", &I::GetPharmacyConsultationImageAccessUrl},
      {"updatePharmacistPhone", &I::UpdatePharmacistPhone},
      {"updatePharmacistAccountCode", &I::UpdatePharmacistAccountCode},
  };
  return kTable;
}

}  // namespace

FunctionsService::FunctionsService(Server& server, std::shared_ptr<TokenIssuer> tokens,
                                   std::shared_ptr<ObjectStore> objects, FunctionsOptions options)
    : impl_(std::make_unique<Impl>(server, std::move(tokens), std::move(objects), std::move(options))) {
  impl_->MigrateIdentityKeys();
}

FunctionsService::~FunctionsService() = default;

const std::vector<std::string>& FunctionsService::FunctionNames() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const auto& [name, member] : Table()) names.push_back(name);
    return names;
  }();
  return kNames;
}

CallOutcome FunctionsService::Call(const std::string& name, const nlohmann::json& data,
                                   const CallerIdentity& caller) {
  auto it = Table().find(name);
  if (it == Table().end()) return CallOutcome::Failure({"NOT_FOUND", "No such function.", nullptr});
  try {
    Args args(data);
    json result = (impl_.get()->*(it->second))(args, caller);
    return CallOutcome::Success(std::move(result));
  } catch (const FnError& e) {
    return CallOutcome::Failure({e.status, e.what(), e.details});
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud functions: " << name << " failed: " << e.what() << "\n";
    return CallOutcome::Failure({"INTERNAL", "Internal error.", nullptr});
  }
}

size_t FunctionsService::RebasePharmacyImageLinks(const std::string& base) {
  return impl_->RebasePharmacyImageLinks(base);
}

int FunctionsService::HttpStatusFor(const std::string& status) { return CallableHttpStatus(status, 500); }

FunctionsService::HttpAnswer FunctionsService::HandleCallable(const std::string& name,
                                                              const std::string& request_body,
                                                              const CallerIdentity& caller) {
  auto error = [](const std::string& status, const std::string& message, const json& details) {
    json e{{"status", status}, {"message", message}};
    if (!details.is_null()) e["details"] = details;
    return HttpAnswer{HttpStatusFor(status), json{{"error", e}}};
  };
  json body = json::parse(request_body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("data"))
    return error("INVALID_ARGUMENT", "Bad Request: the body must be a JSON object with `data`.", nullptr);
  json data = body["data"].is_null() ? json::object() : body["data"];
  CallOutcome out = Call(name, data, caller);
  if (out.ok) return HttpAnswer{200, json{{"result", out.result}}};
  return error(out.error.status, out.error.message, out.error.details);
}

}  // namespace vantor::cloud::functions
