// Sign-in and token refresh over HTTP, on the REST paths a Firebase client uses against an
// emulator host, with a real HTTP client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <random>

#include "vantor/cloud/http_server.h"

namespace {

using nlohmann::json;
using vantor::cloud::auth::KeyStore;
using vantor::cloud::auth::TokenService;
using vantor::cloud::http::HttpOptions;
using vantor::cloud::http::HttpServer;

// The key the server is started with; both path helpers append it by default, so a request fails
// on its key only where a case passes another one.
constexpr const char* kKey = "test-api-key";

// Gives each test its own server, token service and data folder. The server shares `tokens_` with
// the test, so a test can mint custom tokens directly and check the ID tokens that come back over
// HTTP against the same keys and clock.
class HttpAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() / ("vantor-http-auth-" + std::to_string(rd()));
    auto keys = KeyStore::LoadOrCreate(dir_);
    vantor::cloud::auth::TokenOptions o;
    // The service asks for the time on each use instead of keeping a start value, so adding to
    // `now_` ages tokens that were already minted.
    o.now = [this] { return now_.load(); };
    tokens_ = std::make_shared<TokenService>(keys, dir_, o);
    HttpOptions h;
    h.api_key = kKey;
    server_ = std::make_unique<HttpServer>(h, tokens_, nullptr);
    // No port is set in the options, so the client can be built only after Start has returned the
    // one in use.
    port_ = server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  void TearDown() override {
    // The server is stopped before its folder goes, so no request is still being answered from
    // deleted files.
    server_->Stop();
    std::filesystem::remove_all(dir_);
  }
  // POSTs JSON; returns the status and the parsed answer.
  std::pair<int, json> Post(const std::string& path, const json& body,
                            const std::string& type = "application/json") {
    // For any type other than JSON, `body` must be a JSON string: its raw text is sent, without
    // the quotes that dump() would add.
    auto res = client_->Post(path, type == "application/json" ? body.dump() : body.get<std::string>(), type);
    // Without an answer the status is 0, which no case expects, so a lost connection fails the
    // status check.
    if (!res) return {0, nullptr};
    // With exceptions turned off, a body that is not JSON becomes a discarded value instead of
    // throwing here.
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  std::string Custom(const std::string& uid) {
    return tokens_->MintCustomToken(uid,
                                    {{"role", "pharmacist"}, {"profile_id", uid}, {"device_id", "dev_a"}});
  }
  static std::string SignInPath(const std::string& key = kKey) {
    return "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=" + key;
  }
  static std::string TokenPath(const std::string& key = kKey) {
    return "/securetoken.googleapis.com/v1/token?key=" + key;
  }

  std::filesystem::path dir_;
  // Seconds since the epoch. Atomic because the server reads it on its own threads while a test
  // moves it.
  std::atomic<int64_t> now_{1'800'000'000};
  std::shared_ptr<TokenService> tokens_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(HttpAuthTest, SignInRefreshAndLookup) {
  auto [status, body] = Post(SignInPath(), {{"token", Custom("ph1")}, {"returnSecureToken", true}});
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["localId"], "ph1");
  // The lifetime is compared as a string; an answer with the number 3600 would fail.
  EXPECT_EQ(body["expiresIn"], "3600");
  EXPECT_EQ(body["isNewUser"], true);
  ASSERT_TRUE(body["refreshToken"].is_string());
  auto v = tokens_->VerifyIdToken(body["idToken"].get<std::string>());
  ASSERT_TRUE(v) << v.error;
  EXPECT_EQ(v.token->role, "pharmacist");
  EXPECT_EQ(v.token->profile_id, "ph1");

  // Refresh as a JSON body, and as the form body that web clients send.
  const std::string refresh = body["refreshToken"];
  auto [s1, r1] = Post(TokenPath(), {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  ASSERT_EQ(s1, 200) << r1.dump();
  EXPECT_EQ(r1["user_id"], "ph1");
  EXPECT_EQ(r1["expires_in"], "3600");
  EXPECT_EQ(r1["token_type"], "Bearer");
  // Refreshing hands back the same refresh token, which is why the form request below can use it a
  // second time.
  EXPECT_EQ(r1["refresh_token"], refresh);
  EXPECT_EQ(r1["project_id"], "vantor-local");
  EXPECT_TRUE(tokens_->VerifyIdToken(r1["id_token"].get<std::string>()));
  // json(...) around the text makes a JSON string, the form in which Post takes a body that is not
  // JSON.
  auto [s2, r2] = Post(TokenPath(), json("grant_type=refresh_token&refresh_token=" + refresh),
                       "application/x-www-form-urlencoded");
  ASSERT_EQ(s2, 200) << r2.dump();
  EXPECT_EQ(r2["user_id"], "ph1");

  auto [s3, r3] = Post("/identitytoolkit.googleapis.com/v1/accounts:lookup?key=" + std::string(kKey),
                       {{"idToken", r1["id_token"]}});
  ASSERT_EQ(s3, 200) << r3.dump();
  EXPECT_EQ(r3["users"][0]["localId"], "ph1");
}

TEST_F(HttpAuthTest, OlderClientsPathsSignInToo) {
  auto [status, body] =
      Post("/www.googleapis.com/identitytoolkit/v3/relyingparty/verifyCustomToken?key=" + std::string(kKey),
           {{"token", Custom("ph1")}, {"returnSecureToken", true}});
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["kind"], "identitytoolkit#VerifyCustomTokenResponse");
  EXPECT_TRUE(tokens_->VerifyIdToken(body["idToken"].get<std::string>()));
}

TEST_F(HttpAuthTest, SignInErrorsAsFirebaseAnswersThem) {
  // Signed in with once here, so that the "used twice" case meets a token that is already spent.
  const std::string used = Custom("ph1");
  ASSERT_EQ(Post(SignInPath(), {{"token", used}}).first, 200);
  // Minted before the clock moves; its case then uses it 3601 seconds later.
  const std::string expired = Custom("ph2");
  struct Case {
    const char* name;
    std::string path;
    json body;
    std::string message;
    // Runs just before the request of its case; left empty where nothing has to change first.
    std::function<void()> before = nullptr;
  };
  // The order counts: the last case moves the shared clock and nothing moves it back, so a case
  // added after it would run 3601 seconds late. The wrong-key case carries a fresh, unused token,
  // which leaves the key as the one thing to refuse.
  const std::vector<Case> cases = {
      {"no token", SignInPath(), json::object(), "MISSING_CUSTOM_TOKEN"},
      {"forged token",
       SignInPath(),
       {{"token", "eyJhbGciOiJub25lIn0.eyJ1aWQiOiJhZG1pbiJ9."}},
       "INVALID_CUSTOM_TOKEN"},
      {"used twice", SignInPath(), {{"token", used}}, "INVALID_CUSTOM_TOKEN"},
      {"wrong API key",
       SignInPath("other"),
       {{"token", Custom("ph1")}},
       "API key not valid. Please pass a valid API key."},
      {"expired", SignInPath(), {{"token", expired}}, "INVALID_CUSTOM_TOKEN", [this] { now_ += 3601; }},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    auto [status, body] = Post(c.path, c.body);
    EXPECT_EQ(status, 400) << c.name;
    EXPECT_EQ(body["error"]["code"], 400) << c.name;
    EXPECT_EQ(body["error"]["message"], c.message) << c.name;
    EXPECT_EQ(body["error"]["errors"][0]["message"], c.message) << c.name;
    // Searches the whole answer, so an ID token may not turn up beside the error at any depth.
    EXPECT_FALSE(body.dump().find("idToken") != std::string::npos) << c.name;
  }
}

TEST_F(HttpAuthTest, RefreshErrorsAsFirebaseAnswersThem) {
  auto [s, signed_in] = Post(SignInPath(), {{"token", Custom("ph1")}});
  ASSERT_EQ(s, 200);
  const std::string refresh = signed_in["refreshToken"];
  struct Case {
    const char* name;
    json body;
    std::string message;
    std::function<void()> before = nullptr;
  };
  // The refresh token stays valid until the last case revokes the user, so the earlier cases fail
  // for the reason they name. A case that needs a working session has to go before that one.
  const std::vector<Case> cases = {
      {"no grant type", {{"refresh_token", refresh}}, "MISSING_GRANT_TYPE"},
      {"other grant type", {{"grant_type", "password"}, {"refresh_token", refresh}}, "INVALID_GRANT_TYPE"},
      {"no refresh token", {{"grant_type", "refresh_token"}}, "MISSING_REFRESH_TOKEN"},
      {"unknown refresh token",
       {{"grant_type", "refresh_token"}, {"refresh_token", "AAAA"}},
       "INVALID_REFRESH_TOKEN"},
      {"revoked session",
       {{"grant_type", "refresh_token"}, {"refresh_token", refresh}},
       "TOKEN_EXPIRED",
       [this] { tokens_->RevokeUser("ph1"); }},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    auto [status, body] = Post(TokenPath(), c.body);
    EXPECT_EQ(status, 400) << c.name;
    EXPECT_EQ(body["error"]["message"], c.message) << c.name;
  }
}

TEST_F(HttpAuthTest, LookupRefusesABadIdToken) {
  auto [status, body] = Post("/identitytoolkit.googleapis.com/v1/accounts:lookup?key=" + std::string(kKey),
                             {{"idToken", "x.y.z"}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"]["message"], "INVALID_ID_TOKEN");
}

}  // namespace
