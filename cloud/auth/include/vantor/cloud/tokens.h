// Identity for the local cloud: the server's signing key, custom tokens (minted only by the
// server's own code), ID tokens as Firebase Authentication issues them (RS256 JWTs) and
// refresh tokens kept only as hashes, revocable per user.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantor::cloud::auth {

// The server's RSA-2048 key. Made at first start as <data_dir>/keys/signing_key.pem with mode
// 0600 (the folder 0700) and read again at every later start. The same key, through a derived
// secret, signs the storage links.
class KeyStore {
 public:
  // Throws std::runtime_error when the key cannot be read or made, or when the file is not a
  // regular file owned by this user.
  static std::shared_ptr<KeyStore> LoadOrCreate(const std::filesystem::path& data_dir);
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  std::string SignRs256(std::string_view data) const;  // raw signature bytes
  bool VerifyRs256(std::string_view data, std::string_view signature) const;
  // HMAC-SHA256 under a secret derived from the private key (raw 32 bytes).
  std::string Hmac(std::string_view data) const;
  // Stable identifier of the key (the JWT `kid`).
  const std::string& key_id() const { return key_id_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  KeyStore() = default;
  struct Pkey;
  std::unique_ptr<Pkey> pkey_;
  std::string hmac_key_;
  std::string key_id_;
  std::filesystem::path path_;
};

// A failure of sign-in or refresh, named as Firebase Authentication's REST answers name it
// ("INVALID_CUSTOM_TOKEN", "TOKEN_EXPIRED", "INVALID_REFRESH_TOKEN", ...).
class AuthError : public std::runtime_error {
 public:
  explicit AuthError(std::string code) : std::runtime_error(code), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// A verified ID token.
struct IdToken {
  std::string uid;         // `sub`
  std::string role;        // claim `role` ("" when absent)
  std::string profile_id;  // claim `profile_id`
  std::string device_id;   // claim `device_id`
  int64_t issued_at = 0;
  int64_t expires_at = 0;
  nlohmann::json claims;  // the whole payload
};

struct VerifyResult {
  std::optional<IdToken> token;  // set when the token is valid
  std::string error;             // why not, for logs (never holds the token)
  explicit operator bool() const { return token.has_value(); }
};

struct SignInResult {
  std::string id_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // seconds
  std::string uid;
  bool is_new_user = false;
};

struct TokenOptions {
  std::string project_id = "vantor-local";
  int64_t id_token_ttl = 3600;      // seconds
  int64_t custom_token_ttl = 3600;  // seconds; Firebase accepts at most one hour
  // Seconds since the epoch; tests move it.
  std::function<int64_t()> now;
};

// Claims that a custom token may not carry (they belong to the token itself or to Firebase).
bool IsReservedClaim(std::string_view name);

// Mints and checks the tokens. Refresh tokens and revocations live in <data_dir>/auth.sqlite3.
// Thread-safe.
class TokenService {
 public:
  // Throws std::runtime_error when the data folder cannot be opened.
  TokenService(std::shared_ptr<KeyStore> keys, const std::filesystem::path& data_dir,
               TokenOptions options = {});
  ~TokenService();
  TokenService(const TokenService&) = delete;
  TokenService& operator=(const TokenService&) = delete;

  // A custom token for `uid` (1 to 128 characters) carrying `claims` (a JSON object without
  // reserved names, for example {"role":"pharmacist","profile_id":uid,"device_id":...}).
  // Throws std::invalid_argument on a bad uid or claims.
  std::string MintCustomToken(std::string_view uid,
                              const nlohmann::json& claims = nlohmann::json::object()) const;

  // accounts:signInWithCustomToken. Throws AuthError (INVALID_CUSTOM_TOKEN, TOKEN_EXPIRED,
  // CREDENTIAL_MISMATCH, MISSING_CUSTOM_TOKEN).
  SignInResult SignInWithCustomToken(std::string_view custom_token);
  // token?grant_type=refresh_token. Throws AuthError (MISSING_REFRESH_TOKEN,
  // INVALID_REFRESH_TOKEN, TOKEN_EXPIRED for a revoked session).
  SignInResult Refresh(std::string_view refresh_token);

  // Signature (RS256, this server's key), expiry, issuer, audience, subject and revocation.
  VerifyResult VerifyIdToken(std::string_view id_token) const;

  // Ends every session of `uid`: its refresh tokens stop working and ID tokens issued before
  // now are refused.
  void RevokeUser(std::string_view uid);
  // Told (on the revoking thread, once the revocation holds) of every user whose sessions were
  // revoked, so that what the sessions still hold open can end at once. Null: nobody.
  void SetRevocationListener(std::function<void(const std::string& uid)> listener);

  // When `uid` first signed in (seconds), or nullopt for an unknown user.
  std::optional<int64_t> UserCreatedAt(std::string_view uid) const;

  int64_t Now() const;
  const TokenOptions& options() const { return options_; }
  const KeyStore& keys() const { return *keys_; }

  std::string Issuer() const;  // "https://securetoken.google.com/<project>"
  static constexpr std::string_view kCustomTokenAudience =
      "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit";
  std::string ServiceAccount() const;  // the custom tokens' iss and sub

 private:
  std::string MintIdToken(const std::string& uid, const nlohmann::json& developer_claims,
                          int64_t auth_time) const;
  SignInResult NewSession(const std::string& uid, const nlohmann::json& developer_claims, bool* is_new);

  std::shared_ptr<KeyStore> keys_;
  TokenOptions options_;
  struct Db;
  std::unique_ptr<Db> db_;
  std::function<void(const std::string&)> revoked_;
  mutable std::mutex mu_;
};

}  // namespace vantor::cloud::auth
