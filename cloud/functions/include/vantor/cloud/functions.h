// The service's callable functions: accounts and device sessions, duty state, replies to
// orders, images and links, consultations. Independent of HTTP: the callable route hands each
// call to `FunctionsService::Call` (or `HandleCallable` for the whole request body) with the
// identity that it verified from the caller's ID token.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor::cloud {
class Server;
}

namespace vantor::cloud::functions {

// Who is calling, as the verified ID token says. `uid` is empty for a call without a token.
struct CallerIdentity {
  std::string uid;
  std::string role;        // claim `role`: "pharmacist" or "patient"
  std::string profile_id;  // claim `profile_id`
  std::string device_id;   // claim `device_id`: the device the session was opened on
  std::string peer;        // the client's address, for rate limits (may be empty)
};

// A failed call as the callable protocol reports it.
struct CallError {
  std::string status;  // canonical code name: "INVALID_ARGUMENT", "NOT_FOUND", ...
  std::string message;
  nlohmann::json details;  // null when there are none
};

struct CallOutcome {
  bool ok = false;
  nlohmann::json result;  // a JSON object when ok
  CallError error;        // when !ok

  static CallOutcome Success(nlohmann::json r) { return {true, std::move(r), {}}; }
  static CallOutcome Failure(CallError e) { return {false, nullptr, std::move(e)}; }
};

// Mints the custom tokens that clients exchange for ID tokens, and ends a user's refresh
// tokens. Served by the authentication part of the server.
class TokenIssuer {
 public:
  virtual ~TokenIssuer() = default;
  // Throws on failure. `claims` become the ID token's custom claims.
  virtual std::string MintCustomToken(const std::string& uid, const nlohmann::json& claims) = 0;
  // Revokes every refresh token of the user; ID tokens already out expire on their own.
  virtual void RevokeRefreshTokens(const std::string& uid) = 0;
};

// The file store. Paths are relative object names ("pharmacies/<uid>/<name>.jpg").
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  // Each throws on failure.
  virtual void Put(const std::string& path, const std::string& bytes, const std::string& content_type) = 0;
  virtual void Remove(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // An absolute address for a pharmacy image, shown on patients' cards for as long as the
  // image stays the pharmacy's.
  virtual std::string DownloadUrl(const std::string& path) = 0;
  // A short-lived signed address for a private object (prescriptions, consultation images).
  virtual std::string SignedUrl(const std::string& path, std::chrono::seconds ttl) = 0;
};

struct FunctionsOptions {
  std::string project_id = "vantor-local";
  // Argon2id cost of account codes and session secrets (libsodium's interactive level).
  unsigned long long pwhash_opslimit = 2;        // crypto_pwhash_OPSLIMIT_INTERACTIVE
  size_t pwhash_memlimit = 64ULL * 1024 * 1024;  // crypto_pwhash_MEMLIMIT_INTERACTIVE
  // Failed logins (and failed session restores) allowed per account name, and per client
  // address, within `failure_window`; then RESOURCE_EXHAUSTED until the window moves on.
  int max_login_failures_per_account = 5;
  int max_login_failures_per_peer = 20;
  std::chrono::seconds failure_window{15 * 60};
  // Identity checks allowed per client address within `failure_window`.
  int max_identity_checks_per_peer = 30;
  // Registrations allowed per client address within `registration_window`.
  int max_registrations_per_peer = 10;
  std::chrono::seconds registration_window{60 * 60};
  // Where the rate limits keep their counts, so that a restart does not forget them (the
  // cloud's data folder); empty: in memory only.
  std::string state_dir;
  // Lifetime of prescription and consultation image links.
  std::chrono::seconds link_ttl{5 * 60};
  // The clock (tests move it); defaults to the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};

class FunctionsService {
 public:
  // `server` must outlive the service; `tokens` and `objects` may be null, and the functions
  // that need them then answer UNAVAILABLE.
  FunctionsService(Server& server, std::shared_ptr<TokenIssuer> tokens, std::shared_ptr<ObjectStore> objects,
                   FunctionsOptions options = {});
  ~FunctionsService();
  FunctionsService(const FunctionsService&) = delete;
  FunctionsService& operator=(const FunctionsService&) = delete;

  // Runs one function. Never throws: every failure is a CallError.
  CallOutcome Call(const std::string& name, const nlohmann::json& data, const CallerIdentity& caller);

  // The callable protocol around `Call`: takes the request body ({"data": ...}) and gives the
  // HTTP status and the answer body ({"result": ...} or {"error": {...}}).
  struct HttpAnswer {
    int http_status = 200;
    nlohmann::json body;
  };
  HttpAnswer HandleCallable(const std::string& name, const std::string& request_body,
                            const CallerIdentity& caller);

  // Pharmacy images are stored with a link that names the server's address. After a start on
  // another address, the links of this server in the pharmacies' profiles and open replies
  // are moved to `base` ("http://host:port"); their signatures do not name the address and
  // stay valid. Returns how many documents changed.
  size_t RebasePharmacyImageLinks(const std::string& base);

  // The names of every function, for routing.
  static const std::vector<std::string>& FunctionNames();

  // The HTTP status that the callable protocol uses for a status name.
  static int HttpStatusFor(const std::string& status);

  struct Impl;  // defined by the library alone

 private:
  std::unique_ptr<Impl> impl_;
};

// Text rules shared with the patient and admin tool.
// The key that makes a pharmacy name unique: NFKC with case folding, invisible (format)
// characters, tatweel and diacritics removed, Arabic-Indic digits to ASCII, the letter
// variants that look alike folded (alef forms, alef maksura and Persian yeh to yeh, keheh to
// kaf, teh marbuta and heh forms to heh), separators removed.
std::string NormalizeIdentityText(const std::string& text);
// The key of an identity as it was made before the look-alike folding (identities stored then
// carry it): lower-case, Arabic-Indic digits, alef/yeh/teh-marbuta folded, separators removed.
std::string LegacyIdentityText(const std::string& text);
// True when the text holds format characters (zero-width spaces and joiners, direction
// marks and overrides, ...), which have no place in a name.
bool HasFormatCharacters(const std::string& text);
// Digits only, "00964"/"964" prefixes turned into the national form with a leading 0.
std::string NormalizePhoneIdentity(const std::string& text);
// The 18 governorates a pharmacy, patient or consultation may name.
const std::vector<std::string>& Governorates();
// The governorate value of a request addressed to every governorate.
inline constexpr const char* kAllGovernorates = "الكل";

}  // namespace vantor::cloud::functions
