// Custom tokens, ID tokens and refresh sessions.
//
// Users, refresh sessions and used custom tokens are kept in <data_dir>/auth.sqlite3. A refresh
// token is stored only as its BLAKE2b hash. Each user has a session generation: revoking the
// user raises it, and every token minted under an older generation (custom, ID or refresh) is
// refused from then on.
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

#include "jwt.h"
#include "vantor/cloud/private_files.h"
#include "vantor/cloud/tokens.h"

namespace vantor::cloud::auth {

namespace {

constexpr const char* kGenerationClaim = "session_generation";
constexpr int64_t kClockSkew = 300;  // seconds a token's iat may lie ahead of ours

void EnsureSodium() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("libsodium failed to start");
}

std::string RandomToken(size_t bytes) {
  EnsureSodium();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return Base64UrlEncode(raw);
}

std::string HashHex(std::string_view secret) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     nullptr, 0);
  return HexEncode(std::string_view(reinterpret_cast<char*>(out), sizeof out));
}

bool ValidUid(std::string_view uid) {
  if (uid.empty() || uid.size() > 128) return false;
  for (unsigned char c : uid)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

int64_t IntClaim(const nlohmann::json& payload, const char* name, bool* ok) {
  auto it = payload.find(name);
  if (it == payload.end() || !it->is_number_integer()) {
    *ok = false;
    return 0;
  }
  return it->get<int64_t>();
}

std::string StrClaim(const nlohmann::json& payload, const char* name) {
  auto it = payload.find(name);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool IsReservedClaim(std::string_view name) {
  static const char* const kReserved[] = {
      "acr", "amr", "at_hash", "aud", "auth_time", "azp", "cnf",     "c_hash", "exp",    "firebase",
      "iat", "iss", "jti",     "nbf", "nonce",     "sub", "user_id", "uid",    "claims", kGenerationClaim};
  for (const char* r : kReserved)
    if (name == r) return true;
  return false;
}

// ---- the auth database ----

struct TokenService::Db {
  sqlite3* db = nullptr;
  std::map<std::string, int64_t> generations;  // cache of users.generation

  ~Db() { sqlite3_close(db); }

  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("auth database: " + msg);
    }
  }

  struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) {
      if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("auth database: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt& Bind(int i, std::string_view v) {
      sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Stmt& Bind(int i, int64_t v) {
      sqlite3_bind_int64(s, i, v);
      return *this;
    }
    bool Step() {
      int rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      throw std::runtime_error(std::string("auth database: ") + sqlite3_errmsg(sqlite3_db_handle(s)));
    }
    int64_t Int(int col) { return sqlite3_column_int64(s, col); }
    std::string Text(int col) {
      const unsigned char* t = sqlite3_column_text(s, col);
      return t ? std::string(reinterpret_cast<const char*>(t),
                             static_cast<size_t>(sqlite3_column_bytes(s, col)))
               : std::string();
    }
  };

  // The user's current generation; -1 when the user is unknown.
  int64_t Generation(const std::string& uid) {
    if (auto it = generations.find(uid); it != generations.end()) return it->second;
    Stmt q(db, "SELECT generation FROM users WHERE uid = ?");
    q.Bind(1, uid);
    int64_t gen = q.Step() ? q.Int(0) : -1;
    if (gen >= 0) generations[uid] = gen;
    return gen;
  }
};

TokenService::TokenService(std::shared_ptr<KeyStore> keys, const std::filesystem::path& data_dir,
                           TokenOptions options)
    : keys_(std::move(keys)), options_(std::move(options)), db_(std::make_unique<Db>()) {
  EnsureSodium();
  if (!keys_) throw std::invalid_argument("TokenService needs a key store");
  std::filesystem::create_directories(data_dir);
  const auto path = data_dir / "auth.sqlite3";
  // Private before SQLite opens it: its -wal and -shm files take the same mode.
  MakePrivateFile(path);
  if (sqlite3_open_v2(path.c_str(), &db_->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + path.string());
  sqlite3_busy_timeout(db_->db, 5000);
  db_->Exec(
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS users(uid TEXT PRIMARY KEY, created_at INTEGER NOT NULL,"
      "  last_login_at INTEGER NOT NULL, generation INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS refresh_tokens(hash TEXT PRIMARY KEY, uid TEXT NOT NULL,"
      "  claims TEXT NOT NULL, auth_time INTEGER NOT NULL, generation INTEGER NOT NULL,"
      "  created_at INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS refresh_tokens_uid ON refresh_tokens(uid);"
      "CREATE TABLE IF NOT EXISTS used_custom_tokens(jti TEXT PRIMARY KEY, expires_at INTEGER NOT NULL);");
  if (!options_.now) {
    options_.now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

TokenService::~TokenService() = default;

int64_t TokenService::Now() const { return options_.now(); }
std::string TokenService::Issuer() const { return "https://securetoken.google.com/" + options_.project_id; }
std::string TokenService::ServiceAccount() const {
  return "firebase-adminsdk@" + options_.project_id + ".iam.gserviceaccount.com";
}

std::string TokenService::MintCustomToken(std::string_view uid, const nlohmann::json& claims) const {
  if (!ValidUid(uid)) throw std::invalid_argument("custom token: uid must be 1 to 128 printable characters");
  if (!claims.is_object() && !claims.is_null())
    throw std::invalid_argument("custom token: claims must be an object");
  for (const auto& [name, value] : claims.items())
    if (IsReservedClaim(name)) throw std::invalid_argument("custom token: reserved claim " + name);
  if (claims.is_object() && claims.dump().size() > 1000)
    throw std::invalid_argument("custom token: claims over 1000 bytes");
  int64_t gen;
  {
    std::lock_guard lock(mu_);
    gen = std::max<int64_t>(db_->Generation(std::string(uid)), 0);
  }
  const int64_t now = Now();
  nlohmann::json payload = {{"iss", ServiceAccount()},
                            {"sub", ServiceAccount()},
                            {"aud", std::string(kCustomTokenAudience)},
                            {"iat", now},
                            {"exp", now + options_.custom_token_ttl},
                            {"uid", std::string(uid)},
                            {"jti", RandomToken(18)},
                            {kGenerationClaim, gen}};
  if (claims.is_object() && !claims.empty()) payload["claims"] = claims;
  return SignJwt(*keys_, payload);
}

std::string TokenService::MintIdToken(const std::string& uid, const nlohmann::json& developer_claims,
                                      int64_t auth_time) const {
  const int64_t now = Now();
  nlohmann::json payload = developer_claims.is_object() ? developer_claims : nlohmann::json::object();
  payload["iss"] = Issuer();
  payload["aud"] = options_.project_id;
  payload["auth_time"] = auth_time;
  payload["user_id"] = uid;
  payload["sub"] = uid;
  payload["iat"] = now;
  payload["exp"] = now + options_.id_token_ttl;
  payload["firebase"] = {{"identities", nlohmann::json::object()}, {"sign_in_provider", "custom"}};
  return SignJwt(*keys_, payload);
}

SignInResult TokenService::NewSession(const std::string& uid, const nlohmann::json& developer_claims,
                                      bool* is_new) {
  // Called with mu_ held.
  const int64_t now = Now();
  int64_t gen = db_->Generation(uid);
  *is_new = gen < 0;
  if (*is_new) {
    Db::Stmt ins(db_->db, "INSERT INTO users(uid, created_at, last_login_at, generation) VALUES(?, ?, ?, 0)");
    ins.Bind(1, uid).Bind(2, now).Bind(3, now).Step();
    gen = 0;
    db_->generations[uid] = 0;
  } else {
    Db::Stmt upd(db_->db, "UPDATE users SET last_login_at = ? WHERE uid = ?");
    upd.Bind(1, now).Bind(2, uid).Step();
  }
  nlohmann::json claims = developer_claims.is_object() ? developer_claims : nlohmann::json::object();
  claims[kGenerationClaim] = gen;
  SignInResult out;
  out.uid = uid;
  out.refresh_token = RandomToken(32);
  Db::Stmt ins(db_->db,
               "INSERT INTO refresh_tokens(hash, uid, claims, auth_time, generation, created_at) "
               "VALUES(?, ?, ?, ?, ?, ?)");
  ins.Bind(1, HashHex(out.refresh_token))
      .Bind(2, uid)
      .Bind(3, claims.dump())
      .Bind(4, now)
      .Bind(5, gen)
      .Bind(6, now);
  ins.Step();
  out.id_token = MintIdToken(uid, claims, now);
  out.expires_in = options_.id_token_ttl;
  out.is_new_user = *is_new;
  return out;
}

SignInResult TokenService::SignInWithCustomToken(std::string_view custom_token) {
  if (custom_token.empty()) throw AuthError("MISSING_CUSTOM_TOKEN");
  std::string why;
  auto jwt = VerifyJwt(*keys_, custom_token, &why);
  if (!jwt) throw AuthError("INVALID_CUSTOM_TOKEN");
  const auto& p = jwt->payload;
  if (StrClaim(p, "aud") != kCustomTokenAudience) throw AuthError("INVALID_CUSTOM_TOKEN");
  if (StrClaim(p, "iss") != ServiceAccount() || StrClaim(p, "sub") != ServiceAccount())
    throw AuthError("CREDENTIAL_MISMATCH");
  bool ok = true;
  const int64_t iat = IntClaim(p, "iat", &ok);
  const int64_t exp = IntClaim(p, "exp", &ok);
  const int64_t gen = IntClaim(p, kGenerationClaim, &ok);
  const std::string uid = StrClaim(p, "uid");
  const std::string jti = StrClaim(p, "jti");
  if (!ok || !ValidUid(uid) || jti.empty()) throw AuthError("INVALID_CUSTOM_TOKEN");
  const int64_t now = Now();
  if (exp <= now || iat > now + kClockSkew || exp - iat > 3600) throw AuthError("INVALID_CUSTOM_TOKEN");
  nlohmann::json claims = nlohmann::json::object();
  if (auto it = p.find("claims"); it != p.end()) {
    if (!it->is_object()) throw AuthError("INVALID_CUSTOM_TOKEN");
    claims = *it;
  }

  std::lock_guard lock(mu_);
  // Minted before the user's sessions were revoked: void.
  if (gen != std::max<int64_t>(db_->Generation(uid), 0)) throw AuthError("INVALID_CUSTOM_TOKEN");
  db_->Exec("BEGIN IMMEDIATE");
  try {
    Db::Stmt purge(db_->db, "DELETE FROM used_custom_tokens WHERE expires_at < ?");
    purge.Bind(1, now).Step();
    // Each custom token signs in once.
    Db::Stmt used(db_->db, "INSERT OR IGNORE INTO used_custom_tokens(jti, expires_at) VALUES(?, ?)");
    used.Bind(1, jti).Bind(2, exp).Step();
    if (sqlite3_changes(db_->db) == 0) throw AuthError("INVALID_CUSTOM_TOKEN");
    bool is_new = false;
    SignInResult out = NewSession(uid, claims, &is_new);
    db_->Exec("COMMIT");
    return out;
  } catch (...) {
    db_->Exec("ROLLBACK");
    db_->generations.clear();
    throw;
  }
}

SignInResult TokenService::Refresh(std::string_view refresh_token) {
  if (refresh_token.empty()) throw AuthError("MISSING_REFRESH_TOKEN");
  if (refresh_token.size() > 256) throw AuthError("INVALID_REFRESH_TOKEN");
  std::lock_guard lock(mu_);
  Db::Stmt q(db_->db, "SELECT uid, claims, auth_time, generation FROM refresh_tokens WHERE hash = ?");
  q.Bind(1, HashHex(refresh_token));
  if (!q.Step()) throw AuthError("INVALID_REFRESH_TOKEN");
  const std::string uid = q.Text(0);
  nlohmann::json claims = nlohmann::json::parse(q.Text(1), nullptr, false);
  const int64_t auth_time = q.Int(2);
  const int64_t gen = q.Int(3);
  // The session was revoked: the user has to sign in again.
  if (gen != db_->Generation(uid)) throw AuthError("TOKEN_EXPIRED");
  SignInResult out;
  out.uid = uid;
  out.refresh_token = std::string(refresh_token);
  out.id_token = MintIdToken(uid, claims, auth_time);
  out.expires_in = options_.id_token_ttl;
  return out;
}

VerifyResult TokenService::VerifyIdToken(std::string_view id_token) const {
  VerifyResult r;
  auto jwt = VerifyJwt(*keys_, id_token, &r.error);
  if (!jwt) return r;
  const auto& p = jwt->payload;
  bool ok = true;
  const int64_t iat = IntClaim(p, "iat", &ok);
  const int64_t exp = IntClaim(p, "exp", &ok);
  const int64_t auth_time = IntClaim(p, "auth_time", &ok);
  const int64_t gen = IntClaim(p, kGenerationClaim, &ok);
  if (!ok) {
    r.error = "missing time claims";
    return r;
  }
  const int64_t now = Now();
  if (StrClaim(p, "iss") != Issuer()) {
    r.error = "wrong issuer";
    return r;
  }
  if (StrClaim(p, "aud") != options_.project_id) {
    r.error = "wrong audience";
    return r;
  }
  const std::string uid = StrClaim(p, "sub");
  if (!ValidUid(uid)) {
    r.error = "bad subject";
    return r;
  }
  if (exp <= now) {
    r.error = "expired";
    return r;
  }
  if (iat > now + kClockSkew || auth_time > now + kClockSkew) {
    r.error = "issued in the future";
    return r;
  }
  {
    std::lock_guard lock(mu_);
    if (gen != db_->Generation(uid)) {
      r.error = "revoked";
      return r;
    }
  }
  IdToken t;
  t.uid = uid;
  t.role = StrClaim(p, "role");
  t.profile_id = StrClaim(p, "profile_id");
  t.device_id = StrClaim(p, "device_id");
  t.issued_at = iat;
  t.expires_at = exp;
  t.claims = p;
  r.token = std::move(t);
  return r;
}

void TokenService::RevokeUser(std::string_view uid) {
  if (!ValidUid(uid)) return;
  const std::string id(uid);
  const int64_t now = Now();
  std::lock_guard lock(mu_);
  db_->Exec("BEGIN IMMEDIATE");
  try {
    Db::Stmt up(db_->db,
                "INSERT INTO users(uid, created_at, last_login_at, generation) VALUES(?, ?, ?, 1) "
                "ON CONFLICT(uid) DO UPDATE SET generation = generation + 1");
    up.Bind(1, id).Bind(2, now).Bind(3, now).Step();
    // The old sessions' rows stay so that their refresh answers TOKEN_EXPIRED (the client
    // then signs out) instead of INVALID_REFRESH_TOKEN; their generation no longer matches.
    db_->Exec("COMMIT");
  } catch (...) {
    db_->Exec("ROLLBACK");
    throw;
  }
  db_->generations.erase(id);
}

std::optional<int64_t> TokenService::UserCreatedAt(std::string_view uid) const {
  std::lock_guard lock(mu_);
  Db::Stmt q(db_->db, "SELECT created_at FROM users WHERE uid = ?");
  q.Bind(1, uid);
  if (!q.Step()) return std::nullopt;
  return q.Int(0);
}

}  // namespace vantor::cloud::auth
