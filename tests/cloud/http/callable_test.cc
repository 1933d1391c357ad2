// The callable protocol of the HTTP server: routing by project, region and name, the
// {"data"} request, {"result"} and {"error"} answers with their HTTP statuses, and the
// caller's verified identity handed to the handler.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <random>

#include "vantor/cloud/http_server.h"

namespace {

using nlohmann::json;
using vantor::cloud::auth::KeyStore;
using vantor::cloud::auth::TokenService;
using vantor::cloud::http::CallableContext;
using vantor::cloud::http::CallableError;
using vantor::cloud::http::HttpServer;

class CallableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vantor-callable-" + std::to_string(rd()));
    tokens_ = std::make_shared<TokenService>(KeyStore::LoadOrCreate(dir_), dir_);
    server_ = std::make_unique<HttpServer>(vantor::cloud::http::HttpOptions{}, tokens_, nullptr);
    // Echoes what the handler saw.
    server_->RegisterCallable("whoAmI", [](const json& data, const CallableContext& ctx) {
      json out = {{"function", ctx.function}, {"data", data}, {"signedIn", ctx.auth.has_value()}};
      if (ctx.auth)
        out["uid"] = ctx.auth->uid, out["role"] = ctx.auth->role, out["device"] = ctx.auth->device_id;
      return out;
    });
    server_->RegisterCallable("fails", [](const json& data, const CallableContext&) -> json {
      throw CallableError(data.value("status", "INTERNAL"), "it failed",
                          data.value("details", json(nullptr)));
    });
    server_->RegisterCallable("crashes", [](const json&, const CallableContext&) -> json {
      throw std::runtime_error("secret-account-code-1234");
    });
    port_ = server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  void TearDown() override {
    server_->Stop();
    std::filesystem::remove_all(dir_);
  }
  std::string IdToken(const std::string& uid) {
    return tokens_
        ->SignInWithCustomToken(tokens_->MintCustomToken(
            uid, {{"role", "pharmacist"}, {"profile_id", uid}, {"device_id", "dev_7"}}))
        .id_token;
  }
  std::pair<int, json> Call(const std::string& name, const std::string& body, const std::string& auth = "",
                            const std::string& type = "application/json") {
    httplib::Headers headers = {{"Accept", "application/json"}};
    if (!auth.empty()) headers.emplace("Authorization", auth);
    auto res = client_->Post(("/vantor-local/me-central1/" + name).c_str(), headers, body, type.c_str());
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  std::filesystem::path dir_;
  std::shared_ptr<TokenService> tokens_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(CallableTest, HandlerGetsDataAndTheVerifiedCaller) {
  auto [status, body] = Call("whoAmI", R"({"data":{"orderId":"o1","n":2}})", "Bearer " + IdToken("ph1"));
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["result"]["function"], "whoAmI");
  EXPECT_EQ(body["result"]["data"], json({{"orderId", "o1"}, {"n", 2}}));
  EXPECT_EQ(body["result"]["signedIn"], true);
  EXPECT_EQ(body["result"]["uid"], "ph1");
  EXPECT_EQ(body["result"]["role"], "pharmacist");
  EXPECT_EQ(body["result"]["device"], "dev_7");
}

TEST_F(CallableTest, CallWithoutATokenRunsAnonymously) {
  auto [status, body] = Call("whoAmI", R"({"data":{}})");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body["result"]["signedIn"], false);
}

TEST_F(CallableTest, ProtocolErrors) {
  const std::string good = "Bearer " + IdToken("ph1");
  const std::string expired = [&] {
    // Minted by a service whose clock is two hours behind.
    auto old = std::make_shared<TokenService>(
        KeyStore::LoadOrCreate(dir_), dir_ / "old",
        vantor::cloud::auth::TokenOptions{"vantor-local", 3600, 3600, [] { return int64_t{1'000'000'000}; }});
    return "Bearer " + old->SignInWithCustomToken(old->MintCustomToken("ph1", {})).id_token;
  }();
  struct Case {
    const char* name;
    std::string function, body, auth, type;
    int http;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"unknown function", "noSuchFunction", R"({"data":{}})", "", "application/json", 404, "NOT_FOUND"},
      {"body without data", "whoAmI", R"({"orderId":"o1"})", "", "application/json", 400, "INVALID_ARGUMENT"},
      {"body not JSON", "whoAmI", "data=1", "", "application/json", 400, "INVALID_ARGUMENT"},
      {"not JSON content", "whoAmI", R"({"data":{}})", "", "text/plain", 400, "INVALID_ARGUMENT"},
      {"forged token", "whoAmI", R"({"data":{}})", "Bearer abc.def.ghi", "application/json", 401,
       "UNAUTHENTICATED"},
      {"expired token", "whoAmI", R"({"data":{}})", expired, "application/json", 401, "UNAUTHENTICATED"},
      {"not a bearer", "whoAmI", R"({"data":{}})", "Basic dXNlcjpwdw==", "application/json", 401,
       "UNAUTHENTICATED"},
  };
  for (const auto& c : cases) {
    auto [http, body] = Call(c.function, c.body, c.auth, c.type);
    EXPECT_EQ(http, c.http) << c.name;
    EXPECT_EQ(body["error"]["status"], c.status) << c.name;
    EXPECT_FALSE(body.contains("result")) << c.name;
  }
  // And the good token still works after all of that.
  EXPECT_EQ(Call("whoAmI", R"({"data":{}})", good).first, 200);
}

TEST_F(CallableTest, HandlerErrorsKeepTheirStatusAndDetails) {
  struct Case {
    const char* status;
    int http;
  };
  for (const auto& c : std::vector<Case>{{"INVALID_ARGUMENT", 400},
                                         {"FAILED_PRECONDITION", 400},
                                         {"NOT_FOUND", 404},
                                         {"ALREADY_EXISTS", 409},
                                         {"PERMISSION_DENIED", 403},
                                         {"UNAUTHENTICATED", 401},
                                         {"RESOURCE_EXHAUSTED", 429},
                                         {"ABORTED", 409},
                                         {"UNAVAILABLE", 503},
                                         {"DEADLINE_EXCEEDED", 504},
                                         {"INTERNAL", 500},
                                         {"NOT_A_CODE", 500}}) {
    json data = {{"status", c.status}, {"details", {{"reason", "device-conflict"}}}};
    auto [http, body] = Call("fails", json{{"data", data}}.dump());
    EXPECT_EQ(http, c.http) << c.status;
    const std::string expected = std::string(c.status) == "NOT_A_CODE" ? "INTERNAL" : c.status;
    EXPECT_EQ(body["error"]["status"], expected);
    EXPECT_EQ(body["error"]["message"], "it failed");
    EXPECT_EQ(body["error"]["details"]["reason"], "device-conflict");
  }
}

TEST_F(CallableTest, UnexpectedFailureAnswersInternalWithoutItsText) {
  auto [http, body] = Call("crashes", R"({"data":{}})");
  EXPECT_EQ(http, 500);
  EXPECT_EQ(body["error"]["status"], "INTERNAL");
  EXPECT_EQ(body.dump().find("secret-account-code"), std::string::npos);
}

TEST_F(CallableTest, OtherProjectOrRegionIsNotFound) {
  for (const char* path : {"/other-project/me-central1/whoAmI", "/vantor-local/us-central1/whoAmI"}) {
    auto res = client_->Post(path, R"({"data":{}})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(CallableTest, OversizedBodyIsRefused) {
  std::string big = R"({"data":{"imageBase64":")" + std::string(17u << 20, 'A') + R"("}})";
  auto [http, body] = Call("whoAmI", big);
  EXPECT_EQ(http, 413);
}

TEST_F(CallableTest, HandlerRegisteredAfterStartIsServed) {
  EXPECT_EQ(Call("late", R"({"data":{}})").first, 404);
  server_->RegisterCallable("late", [](const json&, const CallableContext&) {
    return json{{"success", true}};
  });
  auto [http, body] = Call("late", R"({"data":{}})");
  EXPECT_EQ(http, 200);
  EXPECT_EQ(body["result"]["success"], true);
}

}  // namespace
