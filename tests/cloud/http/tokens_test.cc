// The signing key on disk and the tokens it signs: custom tokens, ID tokens, refresh tokens,
// revocation, and forged or stale tokens of every kind.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "vantor/cloud/tokens.h"

namespace {

using nlohmann::json;
using vantor::cloud::auth::AuthError;
using vantor::cloud::auth::KeyStore;
using vantor::cloud::auth::TokenOptions;
using vantor::cloud::auth::TokenService;

// Tests the signing key file and the token service directly, without a server. A sign-in mints a
// custom token and exchanges it for an ID token and a refresh token, which the tests then verify,
// refresh, revoke or forge. The helpers take a token apart so that a test can alter one claim,
// then either keep the old signature or sign again with the real key. Each fixture test has its
// own folder and a clock that moves only when the test moves it, and calling Open() again plays
// the part of a restart.
std::filesystem::path TempDir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("vantor-tokens-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Tokens use the URL-safe alphabet without padding. The buffer length counts a closing NUL, which
// the resize drops: three bytes need a buffer of five and give four characters.
std::string B64(std::string_view s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(strlen(out.c_str()));
  return out;
}
std::string UnB64(std::string_view s) {
  // Decoded data is never longer than its base64 text, so the input size is enough room. len then
  // gives the real size, for example three for four characters.
  std::string out(s.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), nullptr,
                    &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(len);
  return out;
}

// The header and payload are parsed, but sig stays in its encoded form, so it can be put back
// unchanged. Tests copy a Parts and alter the copy.
struct Parts {
  json header, payload;
  std::string sig;
};
// Expects three parts and splits at the first and last dot. In "aa.bbb.c" they are at 2 and 6, so
// the payload is 6 - 2 - 1 = 3 characters long.
Parts Decode(const std::string& token) {
  size_t a = token.find('.'), b = token.rfind('.');
  return {json::parse(UnB64(token.substr(0, a))), json::parse(UnB64(token.substr(a + 1, b - a - 1))),
          token.substr(b + 1)};
}
// Puts the token together with whatever signature it had, so after a change to the payload the
// signature no longer fits.
std::string Encode(const Parts& p) {
  return B64(p.header.dump()) + "." + B64(p.payload.dump()) + "." + p.sig;
}

class TokensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialized, as in later tests of the same
    // process; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    dir_ = TempDir();
    Open();
  }
  void TearDown() override {
    // The service keeps its database in dir_, so it is released before the folder goes.
    tokens_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Loads the key and builds a new service over the same folder. The clock keeps its value, so
  // time does not jump at a restart.
  void Open() {
    // The old service goes first, so that two of them never have this database open at once.
    tokens_.reset();
    keys_ = KeyStore::LoadOrCreate(dir_);
    TokenOptions o;
    o.project_id = "vantor-local";
    o.now = [this] { return now_.load(); };
    tokens_ = std::make_unique<TokenService>(keys_, dir_, o);
  }
  // Each call mints a fresh custom token, since one can be exchanged only once. The refresh token
  // is dropped; tests that need it do the exchange themselves.
  std::string SignIn(const std::string& uid = "ph1") {
    return tokens_->SignInWithCustomToken(tokens_->MintCustomToken(uid, Claims(uid))).id_token;
  }
  static json Claims(const std::string& uid) {
    return {{"role", "pharmacist"}, {"profile_id", uid}, {"device_id", "dev_1"}};
  }
  // Signs header.payload with the server's own key, as only the server can.
  std::string Resign(Parts p) {
    // The signature covers exactly this text, so it is built once and used both for signing and in
    // the result. The old p.sig is ignored.
    std::string input = B64(p.header.dump()) + "." + B64(p.payload.dump());
    return input + "." + B64(keys_->SignRs256(input));
  }

  std::filesystem::path dir_;
  // Atomic because the service also reads the clock from several threads in the concurrency test.
  std::atomic<int64_t> now_{1'800'000'000};
  std::shared_ptr<KeyStore> keys_;
  std::unique_ptr<TokenService> tokens_;
};

TEST_F(TokensTest, KeyFileIsPrivateAndKeptAcrossRestarts) {
  const auto path = dir_ / "keys" / "signing_key.pem";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type from st_mode and leaves the permission bits: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Both values are taken before Open(), which replaces keys_ and tokens_.
  const std::string id_token = SignIn();
  const std::string kid = keys_->key_id();
  Open();  // a restart reads the same key
  EXPECT_EQ(keys_->key_id(), kid);
  auto v = tokens_->VerifyIdToken(id_token);
  ASSERT_TRUE(v) << v.error;
  EXPECT_EQ(v.token->uid, "ph1");
}

TEST_F(TokensTest, WidenedKeyFileModeIsNarrowedAgain) {
  const auto path = dir_ / "keys" / "signing_key.pem";
  // 0644 lets group and others read the key; loading it must bring the mode back to 0600.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Open();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TokensTest, KeyFileThatIsALinkIsRefused) {
  auto other = TempDir();
  const auto path = dir_ / "keys" / "signing_key.pem";
  // The link points to the genuine key, so the content is valid and only the link itself can cause
  // the refusal.
  std::filesystem::rename(path, other / "real.pem");
  std::filesystem::create_symlink(other / "real.pem", path);
  EXPECT_THROW(KeyStore::LoadOrCreate(dir_), std::runtime_error);
  // This folder is not under dir_, so TearDown would not remove it.
  std::filesystem::remove_all(other);
}

TEST_F(TokensTest, IdTokenCarriesFirebaseClaimsAndTheSession) {
  const std::string id_token = SignIn("ph1");
  Parts p = Decode(id_token);
  EXPECT_EQ(p.header["alg"], "RS256");
  EXPECT_EQ(p.header["kid"], keys_->key_id());
  EXPECT_EQ(p.payload["iss"], "https://securetoken.google.com/vantor-local");
  EXPECT_EQ(p.payload["aud"], "vantor-local");
  EXPECT_EQ(p.payload["sub"], "ph1");
  EXPECT_EQ(p.payload["user_id"], "ph1");
  EXPECT_EQ(p.payload["iat"], now_.load());
  // The clock stands still during the test, so iat and auth_time equal now exactly and exp lies
  // 3600 seconds later.
  EXPECT_EQ(p.payload["exp"], now_.load() + 3600);
  EXPECT_EQ(p.payload["auth_time"], now_.load());
  EXPECT_EQ(p.payload["firebase"]["sign_in_provider"], "custom");
  auto v = tokens_->VerifyIdToken(id_token);
  ASSERT_TRUE(v) << v.error;
  EXPECT_EQ(v.token->role, "pharmacist");
  EXPECT_EQ(v.token->profile_id, "ph1");
  EXPECT_EQ(v.token->device_id, "dev_1");
}

TEST_F(TokensTest, ForgedAndStaleIdTokensAreRefused) {
  const std::string good = SignIn("ph1");
  // The baseline: unless the unchanged token verifies, the refusals below prove nothing.
  ASSERT_TRUE(tokens_->VerifyIdToken(good));
  Parts p = Decode(good);

  // Another server's key: a second data folder makes its own.
  auto other_dir = TempDir();
  auto other_keys = KeyStore::LoadOrCreate(other_dir);
  auto signed_by_other = [&] {
    Parts q = p;
    // Names this server's key although the other one signs, so the token must fail on its
    // signature and not on an unknown key id.
    q.header["kid"] = keys_->key_id();
    std::string input = B64(q.header.dump()) + "." + B64(q.payload.dump());
    return input + "." + B64(other_keys->SignRs256(input));
  }();
  auto hs256 = [&] {
    // HS256 keyed with public material: the classic algorithm confusion.
    Parts q = p;
    q.header["alg"] = "HS256";
    std::string input = B64(q.header.dump()) + "." + B64(q.payload.dump());
    unsigned char mac[32];
    unsigned int len = 0;
    // The key id serves as the HMAC secret. It stands in the header of each ID token, so anyone
    // who holds a token knows it.
    HMAC(EVP_sha256(), keys_->key_id().data(), static_cast<int>(keys_->key_id().size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    return input + "." + B64(std::string(reinterpret_cast<char*>(mac), len));
  }();
  // Changes a copy of the good token and signs it with the real key. The signature is then valid,
  // and only the altered claim can cause the refusal.
  auto with = [&](auto change) {
    Parts q = p;
    change(q);
    return Resign(q);
  };

  struct Case {
    const char* name;
    std::string token;
  };
  // The edges count here: a token whose exp equals now is already expired. A session generation
  // must be present and current, even under a valid signature.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"garbage", "not.a.jwt"},
      {"two parts", good.substr(0, good.rfind('.'))},
      {"payload changed, old signature",
       [&] {
         Parts q = p;
         q.payload["sub"] = "ph2";
         return Encode(q);
       }()},
      {"alg none, no signature",
       [&] {
         Parts q = p;
         q.header["alg"] = "none";
         // The trailing dot keeps three parts, the last one empty, so this differs from the case
         // with two parts.
         return B64(q.header.dump()) + "." + B64(q.payload.dump()) + ".";
       }()},
      {"HS256", hs256},
      {"another server's key", signed_by_other},
      {"unknown kid", with([](Parts& q) { q.header["kid"] = "someone-else"; })},
      {"wrong issuer", with([](Parts& q) { q.payload["iss"] = "https://securetoken.google.com/other"; })},
      {"wrong audience", with([](Parts& q) { q.payload["aud"] = "other-project"; })},
      {"no subject", with([](Parts& q) { q.payload.erase("sub"); })},
      {"expired", with([&](Parts& q) { q.payload["exp"] = now_.load() - 1; })},
      {"expires now", with([&](Parts& q) { q.payload["exp"] = now_.load(); })},
      {"issued far in the future", with([&](Parts& q) { q.payload["iat"] = now_.load() + 3600; })},
      {"no session generation", with([](Parts& q) { q.payload.erase("session_generation"); })},
      {"old session generation", with([](Parts& q) { q.payload["session_generation"] = -1; })},
  };
  for (const auto& c : cases) EXPECT_FALSE(tokens_->VerifyIdToken(c.token)) << c.name;
  std::filesystem::remove_all(other_dir);
}

TEST_F(TokensTest, IdTokenExpiresAfterItsHour) {
  const std::string t = SignIn();
  // One second before the end the token still holds; one more second reaches exp exactly, and it
  // is refused.
  now_ += 3599;
  EXPECT_TRUE(tokens_->VerifyIdToken(t));
  now_ += 1;
  auto v = tokens_->VerifyIdToken(t);
  EXPECT_FALSE(v);
  EXPECT_EQ(v.error, "expired");
}

TEST_F(TokensTest, CustomTokenSignsInOnceAndOnlyWithinItsHour) {
  const std::string custom = tokens_->MintCustomToken("ph1", Claims("ph1"));
  auto first = tokens_->SignInWithCustomToken(custom);
  EXPECT_TRUE(first.is_new_user);
  EXPECT_EQ(first.uid, "ph1");
  EXPECT_EQ(first.expires_in, 3600);
  // A plain try block instead of EXPECT_THROW, because the error code is checked too. ADD_FAILURE
  // is reached only when nothing was thrown.
  try {
    tokens_->SignInWithCustomToken(custom);
    ADD_FAILURE() << "a custom token was used twice";
  } catch (const AuthError& e) {
    EXPECT_EQ(e.code(), "INVALID_CUSTOM_TOKEN");
  }
  // A second token for the same user signs in as a known user.
  EXPECT_FALSE(tokens_->SignInWithCustomToken(tokens_->MintCustomToken("ph1", Claims("ph1"))).is_new_user);

  // Minted fresh and never exchanged, so its age is the only reason to refuse it. At exactly 3600
  // seconds it is too old.
  const std::string late = tokens_->MintCustomToken("ph1", Claims("ph1"));
  now_ += 3600;
  try {
    tokens_->SignInWithCustomToken(late);
    ADD_FAILURE() << "an expired custom token signed in";
  } catch (const AuthError& e) {
    EXPECT_EQ(e.code(), "INVALID_CUSTOM_TOKEN");
  }
}

TEST_F(TokensTest, CustomTokensThatTheServerDidNotMintAreRefused) {
  // This token is decoded but never exchanged, so the rule of single use cannot explain the
  // refusals below.
  Parts p = Decode(tokens_->MintCustomToken("ph1", Claims("ph1")));
  auto with = [&](auto change) {
    Parts q = p;
    change(q);
    return Resign(q);
  };
  struct Case {
    const char* name;
    std::string token;
    const char* code;
  };
  // An empty token and a foreign issuer have codes of their own; the rest share one. The ID token
  // carries a genuine signature from the same key, so it must be refused for its kind. The 7200
  // seconds are twice the permitted lifetime.
  const std::vector<Case> cases = {
      {"empty", "", "MISSING_CUSTOM_TOKEN"},
      {"garbage", "abc", "INVALID_CUSTOM_TOKEN"},
      {"unsigned", B64(p.header.dump()) + "." + B64(p.payload.dump()) + ".", "INVALID_CUSTOM_TOKEN"},
      {"uid changed after signing",
       [&] {
         Parts q = p;
         // Encode() keeps the old signature, so the new uid is not covered by it.
         q.payload["uid"] = "admin";
         return Encode(q);
       }(),
       "INVALID_CUSTOM_TOKEN"},
      {"an ID token instead", SignIn("ph9"), "INVALID_CUSTOM_TOKEN"},
      {"wrong audience", with([](Parts& q) { q.payload["aud"] = "vantor-local"; }), "INVALID_CUSTOM_TOKEN"},
      {"another service account", with([](Parts& q) { q.payload["iss"] = "x@y.iam.gserviceaccount.com"; }),
       "CREDENTIAL_MISMATCH"},
      {"lifetime over an hour", with([&](Parts& q) { q.payload["exp"] = now_.load() + 7200; }),
       "INVALID_CUSTOM_TOKEN"},
      {"claims not an object", with([](Parts& q) { q.payload["claims"] = "pharmacist"; }),
       "INVALID_CUSTOM_TOKEN"},
      {"empty uid", with([](Parts& q) { q.payload["uid"] = ""; }), "INVALID_CUSTOM_TOKEN"},
  };
  for (const auto& c : cases) {
    try {
      tokens_->SignInWithCustomToken(c.token);
      ADD_FAILURE() << c.name << " signed in";
    } catch (const AuthError& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
    }
  }
}

TEST_F(TokensTest, MintingRefusesBadUidsAndReservedClaims) {
  EXPECT_THROW(tokens_->MintCustomToken("", json::object()), std::invalid_argument);
  EXPECT_THROW(tokens_->MintCustomToken(std::string(129, 'a'), json::object()), std::invalid_argument);
  // These names belong to claims that the service sets itself or relies on, so a caller may not
  // supply them.
  for (const char* reserved :
       {"iss", "sub", "aud", "exp", "iat", "firebase", "user_id", "session_generation"})
    EXPECT_THROW(tokens_->MintCustomToken("ph1", json{{reserved, "x"}}), std::invalid_argument) << reserved;
  EXPECT_THROW(tokens_->MintCustomToken("ph1", json::array()), std::invalid_argument);
  // The claims have a size limit, and this single value of 1200 characters exceeds it.
  EXPECT_THROW(tokens_->MintCustomToken("ph1", json{{"big", std::string(1200, 'x')}}), std::invalid_argument);
}

TEST_F(TokensTest, RefreshKeepsClaimsAndIsStoredOnlyAsAHash) {
  auto s = tokens_->SignInWithCustomToken(tokens_->MintCustomToken("ph1", Claims("ph1")));
  now_ += 4000;  // the first ID token has expired
  EXPECT_FALSE(tokens_->VerifyIdToken(s.id_token));
  // The refresh token outlives the ID token and is not replaced: the same one comes back with a
  // new ID token.
  auto r = tokens_->Refresh(s.refresh_token);
  EXPECT_EQ(r.uid, "ph1");
  EXPECT_EQ(r.refresh_token, s.refresh_token);
  auto v = tokens_->VerifyIdToken(r.id_token);
  ASSERT_TRUE(v) << v.error;
  EXPECT_EQ(v.token->role, "pharmacist");
  EXPECT_EQ(v.token->device_id, "dev_1");
  // The clock now shows 1800004000, so this proves that a refresh does not count as a new sign-in.
  EXPECT_EQ(v.token->claims["auth_time"], 1'800'000'000);  // the sign-in time stays

  std::ifstream db(dir_ / "auth.sqlite3", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(db)), std::istreambuf_iterator<char>());
  // SQLite may still hold recent writes in its write-ahead log, so searching the main file alone
  // could miss the token. If there is no log, nothing is appended.
  std::ifstream wal(dir_ / "auth.sqlite3-wal", std::ios::binary);
  bytes.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(s.refresh_token), std::string::npos);
}

TEST_F(TokensTest, RevokingAUserEndsItsTokensButNotOthers) {
  auto a = tokens_->SignInWithCustomToken(tokens_->MintCustomToken("ph1", Claims("ph1")));
  auto b = tokens_->SignInWithCustomToken(tokens_->MintCustomToken("ph2", Claims("ph2")));
  // Minted before the revocation but not yet exchanged; it must not become a way back in
  // afterwards.
  const std::string unused_custom = tokens_->MintCustomToken("ph1", Claims("ph1"));
  tokens_->RevokeUser("ph1");

  EXPECT_FALSE(tokens_->VerifyIdToken(a.id_token));
  try {
    tokens_->Refresh(a.refresh_token);
    ADD_FAILURE() << "a revoked refresh token worked";
  } catch (const AuthError& e) {
    EXPECT_EQ(e.code(), "TOKEN_EXPIRED");
  }
  EXPECT_THROW(tokens_->SignInWithCustomToken(unused_custom), AuthError);
  // The other user's ID token and refresh token both keep working, since revocation applies to one
  // uid.
  EXPECT_TRUE(tokens_->VerifyIdToken(b.id_token));
  EXPECT_NO_THROW(tokens_->Refresh(b.refresh_token));

  // A token minted after the revocation signs in at once, also within the same second.
  auto again = tokens_->SignInWithCustomToken(tokens_->MintCustomToken("ph1", Claims("ph1")));
  // The clock has not moved since the first sign-in, so old and new tokens carry the same times.
  // Telling them apart takes more than a comparison of seconds.
  EXPECT_TRUE(tokens_->VerifyIdToken(again.id_token));

  Open();  // revocations and sessions survive a restart
  EXPECT_FALSE(tokens_->VerifyIdToken(a.id_token));
  EXPECT_TRUE(tokens_->VerifyIdToken(again.id_token));
  EXPECT_THROW(tokens_->Refresh(a.refresh_token), AuthError);
  EXPECT_EQ(tokens_->Refresh(b.refresh_token).uid, "ph2");
}

TEST_F(TokensTest, RefreshErrors) {
  struct Case {
    std::string token;
    const char* code;
  };
  // Only an empty token counts as missing. One that is unknown and one of 300 characters get the
  // same code.
  for (const auto& c : std::vector<Case>{{"", "MISSING_REFRESH_TOKEN"},
                                         {"no-such-token", "INVALID_REFRESH_TOKEN"},
                                         {std::string(300, 'a'), "INVALID_REFRESH_TOKEN"}}) {
    try {
      tokens_->Refresh(c.token);
      ADD_FAILURE() << "refreshed " << c.token;
    } catch (const AuthError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

}  // namespace

namespace {

// Each thread signs in with its own uid, so a revocation in one thread must not disturb the
// others. The threads share a single service, its clock and its database.
TEST_F(TokensTest, ConcurrentSignInsRefreshesAndRevocationsStayConsistent) {
  constexpr int kThreads = 8, kRounds = 15;
  std::vector<std::thread> threads;
  // Guards only refresh_tokens; the failure counter is atomic.
  std::mutex mu;
  std::set<std::string> refresh_tokens;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread starts.
    threads.emplace_back([&, t] {
      const std::string uid = "ph" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        try {
          auto s = tokens_->SignInWithCustomToken(tokens_->MintCustomToken(uid, Claims(uid)));
          if (!tokens_->VerifyIdToken(s.id_token) || tokens_->Refresh(s.refresh_token).uid != uid) ++failures;
          // Locked only after the token calls, so that these really overlap between threads.
          std::lock_guard lock(mu);
          refresh_tokens.insert(s.refresh_token);
        } catch (const std::exception&) {
          // An exception that left the thread function would end the whole process, so it is
          // counted here instead.
          ++failures;
        }
        // True for i = 4, 9 and 14, after that round's checks are done. The following round must
        // sign in again although the clock has not moved.
        if (i % 5 == 4) tokens_->RevokeUser(uid);
      }
    });
  }
  // After the joins no thread touches the set any more, so it is read without the lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // A set drops duplicates, so a size of 8 * 15 = 120 means that every sign-in got a refresh token
  // of its own.
  EXPECT_EQ(refresh_tokens.size(), static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
