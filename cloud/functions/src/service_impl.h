// The functions' shared state and helpers; each function is a member defined in one of
// accounts.cc, orders.cc and consultations.cc.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "errors.h"
#include "store.h"
#include "text.h"
#include "vantor/cloud/functions.h"

namespace vantor::cloud::functions {

using nlohmann::json;

// Collections the functions own. `pharmacist_accounts` and `pharmacist_identities` hold the
// server's private records (hashes, device sessions, identity keys) and are never readable by
// clients.
inline constexpr const char* kProfiles = "pharmacists";
inline constexpr const char* kAccounts = "pharmacist_accounts";
inline constexpr const char* kIdentities = "pharmacist_identities";
inline constexpr const char* kOrders = "orders";
inline constexpr const char* kConsultations = "consultations";

inline constexpr size_t kPharmacyImageMaxBytes = 8 * 1024 * 1024;
inline constexpr size_t kConsultationImageMaxBytes = 7 * 1024 * 1024;

// Counts events per key within a sliding window. With a folder, the events are kept in
// <folder>/rate_limits.sqlite3 and outlive a restart; without one, in memory.
class RateLimiter {
 public:
  using Clock = std::chrono::system_clock;
  explicit RateLimiter(const std::string& folder = "");
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  bool Exceeded(const std::string& key, int limit, std::chrono::seconds window, Clock::time_point now);
  // Records an event unless `limit` events lie within the window already: one step, so that
  // callers running at the same time cannot all pass the check before any of them counts.
  bool Acquire(const std::string& key, int limit, std::chrono::seconds window, Clock::time_point now);
  void Record(const std::string& key, Clock::time_point now);
  // Takes back the newest event of `key` (an attempt that turned out well).
  void Release(const std::string& key);
  void Reset(const std::string& key);

 private:
  size_t CountLocked(const std::string& key, Clock::time_point since);
  void RecordLocked(const std::string& key, Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
  struct Db;
  std::unique_ptr<Db> db_;
};

// The calling pharmacy, checked: signed in, on its active device, account usable.
struct Pharmacy {
  std::string uid;
  fsv1::Document profile;
  fsv1::Document account;
};

// True when the service stopped the account (`is_active` false, or suspended or deleted).
bool IsSuspended(const fsv1::Document& profile);
// The order's governorate as the feed reads it ("واسط" when absent), against the pharmacy's.
bool GovernorateMatches(const fsv1::Document& order, const fsv1::Document& profile);

struct FunctionsService::Impl {
  Impl(Server& server, std::shared_ptr<TokenIssuer> tokens, std::shared_ptr<ObjectStore> objects,
       FunctionsOptions options);

  Store store;
  std::shared_ptr<TokenIssuer> tokens;
  std::shared_ptr<ObjectStore> objects;
  FunctionsOptions opt;
  mutable RateLimiter limiter;
  // Takes one attempt of `key` against `limit` within the failure window; RESOURCE_EXHAUSTED
  // when none is left.
  void TakeAttempt(const std::string& key, int limit, const char* message) const;
  std::string dummy_hash;  // verified against when no account matches, so timing tells nothing

  std::chrono::system_clock::time_point Now() const;

  // Argon2id hashes of account codes and session secrets.
  std::string Hash(const std::string& secret) const;
  static bool Verify(const std::string& hash, const std::string& secret);
  static std::string NewSessionSecret();
  static bool SameText(const std::string& a, const std::string& b);  // constant time for equal lengths
  // The key of an identity (pharmacy name or phone) in `pharmacist_identities`.
  static std::string IdentityDoc(const std::string& kind, const std::string& normalized);

  Pharmacy LoadCaller(const CallerIdentity& caller, const std::string& txn = "") const;
  // The profile that owns a pharmacy name (by its key, or by the key of identities stored
  // before the look-alike folding); empty when none does.
  std::string NameOwner(const std::string& pharmacy_name) const;
  // Gives every account stored before the look-alike folding the identity under its new key.
  void MigrateIdentityKeys();
  size_t RebasePharmacyImageLinks(const std::string& base);
  std::string Mint(const std::string& uid, const std::string& device_id) const;
  std::vector<google::firestore::v1::Write> PharmacistMessage(const std::string& id,
                                                              const std::string& message_id,
                                                              const std::string& uid, const std::string& text,
                                                              const std::string& image_path);
  // Mint, or fail the call with UNAVAILABLE when no token can be made.
  std::string MintOrUnavailable(const std::string& uid, const std::string& device_id,
                                const char* function) const;
  json SessionResult(const std::string& uid, const std::string& token, const std::string& secret) const;
  ObjectStore& Objects() const;
  void CheckRate(const std::string& key, int limit) const;

  // Accounts and device sessions.
  json RegisterAccount(const Args& a, const CallerIdentity& c);
  json CheckExistingIdentity(const Args& a, const CallerIdentity& c);
  json LoginWithAccountCode(const Args& a, const CallerIdentity& c);
  json RestoreDeviceSession(const Args& a, const CallerIdentity& c);
  json LogoutDeviceSession(const Args& a, const CallerIdentity& c);
  json RegisterPharmacistPushDevice(const Args& a, const CallerIdentity& c);
  json GetPharmacistDeviceDutyStatus(const Args& a, const CallerIdentity& c);
  json SetPharmacistDeviceDutyStatus(const Args& a, const CallerIdentity& c);
  json UpdatePharmacistPhone(const Args& a, const CallerIdentity& c);
  json UpdatePharmacistAccountCode(const Args& a, const CallerIdentity& c);
  // Orders and images.
  json RespondToOrderSecure(const Args& a, const CallerIdentity& c);
  json WithdrawPharmacyResponseSecure(const Args& a, const CallerIdentity& c);
  json UploadPharmacyImageSecure(const Args& a, const CallerIdentity& c);
  json SyncOpenResponsePharmacyImage(const Args& a, const CallerIdentity& c);
  json GetPrescriptionAccessUrl(const Args& a, const CallerIdentity& c);
  // Consultations.
  json AcceptPharmacyConsultation(const Args& a, const CallerIdentity& c);
  json SendPharmacyConsultationMessage(const Args& a, const CallerIdentity& c);
  json SendPharmacyConsultationImage(const Args& a, const CallerIdentity& c);
  json EndPharmacyConsultation(const Args& a, const CallerIdentity& c);
  json EndPatientPharmacyConsultation(const Args& a, const CallerIdentity& c);
  json GetPharmacyConsultationImageAccessUrl(const Args& a, const CallerIdentity& c);
};

// Reads an image argument (`imageBase64` with `contentType`): decoded bytes and the type the
// bytes show. INVALID_ARGUMENT for anything that is not a JPEG, PNG or WebP up to `max_bytes`.
std::pair<std::string, std::string> ReadImage(const Args& a, size_t max_bytes);

}  // namespace vantor::cloud::functions
