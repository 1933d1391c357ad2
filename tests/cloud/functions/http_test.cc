// The functions as a client reaches them: over HTTP on the local cloud, signed in with the
// custom token that a function minted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support.h"
#include "vantor/cloud/functions_http.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/tool_http.h"

namespace fntest {
namespace {

class FunctionsOverHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vantor-functions-http-" + std::to_string(rd()));
    vantor::cloud::LocalCloudOptions o;
    o.data_dir = dir_.string();
    cloud_ = vantor::cloud::LocalCloud::Start(o);
    vantor::cloud::functions::FunctionsOptions fo;
    fo.pwhash_opslimit = 1;
    fo.pwhash_memlimit = 8192;
    service_ = vantor::cloud::functions::InstallFunctions(*cloud_, fo);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", cloud_->http_port());
  }
  void TearDown() override {
    client_.reset();
    cloud_->Stop();
    cloud_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::pair<int, json> Post(const std::string& path, const json& body, const std::string& id_token = "") {
    httplib::Headers headers = {{"Accept", "application/json"}};
    if (!id_token.empty()) headers.emplace("Authorization", "Bearer " + id_token);
    auto res = client_->Post(path.c_str(), headers, body.dump(), "application/json; charset=utf-8");
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  std::pair<int, json> CallFn(const std::string& name, const json& data, const std::string& id_token = "") {
    return Post("/vantor-local/me-central1/" + name, json{{"data", data}}, id_token);
  }
  std::string SignIn(const std::string& custom_token) {
    auto [status, body] =
        Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local-test-key",
             json{{"token", custom_token}, {"returnSecureToken", true}});
    EXPECT_EQ(status, 200) << body.dump();
    return body.value("idToken", "");
  }

  std::filesystem::path dir_;
  std::unique_ptr<vantor::cloud::LocalCloud> cloud_;
  std::shared_ptr<vantor::cloud::functions::FunctionsService> service_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(FunctionsOverHttpTest, RegisterSignInAndCallWithTheIdToken) {
  json profile = FunctionsTest::Profile("صيدلية الشعب", "07701234567", "بغداد", DeviceId(1));
  auto [status, reg] = CallFn("registerAccount", {{"role", "pharmacist"}, {"profile", profile}});
  ASSERT_EQ(status, 200) << reg.dump();
  const json& r = reg["result"];
  std::string uid = r.value("profileId", "");
  std::string id_token = SignIn(r.value("customToken", ""));
  ASSERT_FALSE(id_token.empty());

  // Without a token the call is refused; with it, the device's duty state answers.
  EXPECT_EQ(CallFn("getPharmacistDeviceDutyStatus", json::object()).first, 401);
  auto [s1, duty] =
      CallFn("setPharmacistDeviceDutyStatus", {{"profileId", uid}, {"isOnDuty", true}}, id_token);
  EXPECT_EQ(s1, 200) << duty.dump();
  auto [s2, now] = CallFn("getPharmacistDeviceDutyStatus", json::object(), id_token);
  EXPECT_EQ(s2, 200);
  EXPECT_EQ(now["result"].value("deviceIsOnDuty", false), true);

  // The image is stored in the cloud's file store and its link downloads it.
  std::string jpeg = JpegBytes(4096);
  auto [s3, up] = CallFn("uploadPharmacyImageSecure",
                         {{"contentType", "image/jpeg"}, {"imageBase64", Base64(jpeg)}}, id_token);
  ASSERT_EQ(s3, 200) << up.dump();
  std::string url = up["result"].value("url", "");
  auto at = url.find("/v0/b/");
  ASSERT_NE(at, std::string::npos) << url;
  auto got = client_->Get(url.substr(at).c_str());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, jpeg);

  // Another device meets the conflict with the reason the client reads.
  auto [s4, conflict] = CallFn("loginWithAccountCode", {{"role", "pharmacist"},
                                                        {"name", "صيدلية الشعب"},
                                                        {"accountCode", "correct-horse-9"},
                                                        {"deviceId", DeviceId(2)}});
  EXPECT_EQ(s4, 400);
  EXPECT_EQ(conflict["error"]["status"], "FAILED_PRECONDITION");
  EXPECT_EQ(conflict["error"]["details"]["reason"], "device-conflict");

  // Logout ends the session: the refresh token and the ID token stop working.
  auto [s5, out] = CallFn("logoutDeviceSession",
                          {{"role", "pharmacist"}, {"profileId", uid}, {"deviceId", DeviceId(1)}}, id_token);
  EXPECT_EQ(s5, 200) << out.dump();
  EXPECT_EQ(out["result"].value("success", false), true);
  EXPECT_EQ(CallFn("getPharmacistDeviceDutyStatus", json::object(), id_token).first, 401);
}

TEST_F(FunctionsOverHttpTest, StoredImageLinksFollowTheCloudToAnotherPort) {
  json profile = FunctionsTest::Profile("صيدلية الميناء", "07701234567", "البصرة", DeviceId(1));
  auto [status, reg] = CallFn("registerAccount", {{"role", "pharmacist"}, {"profile", profile}});
  ASSERT_EQ(status, 200) << reg.dump();
  const std::string uid = reg["result"].value("profileId", "");
  const std::string id_token = SignIn(reg["result"].value("customToken", ""));
  std::string jpeg = JpegBytes(2048);
  auto [s1, up] = CallFn("uploadPharmacyImageSecure",
                         {{"contentType", "image/jpeg"}, {"imageBase64", Base64(jpeg)}}, id_token);
  ASSERT_EQ(s1, 200) << up.dump();
  // The program writes the link and the path into the profile; the reply of an order too.
  const std::string url = up["result"].value("url", "");
  const std::string path = up["result"].value("path", "");
  fsv1::CommitRequest c;
  c.set_database("projects/vantor-local/databases/(default)");
  auto* w = c.add_writes();
  w->mutable_update()->set_name("projects/vantor-local/databases/(default)/documents/pharmacists/" + uid);
  (*w->mutable_update()->mutable_fields())["pharmacy_image_url"].set_string_value(url);
  (*w->mutable_update()->mutable_fields())["pharmacy_image_path"].set_string_value(path);
  w->mutable_update_mask()->add_field_paths("pharmacy_image_url");
  w->mutable_update_mask()->add_field_paths("pharmacy_image_path");
  fsv1::CommitResponse done;
  ASSERT_TRUE(cloud_->database().Commit(c, &done).ok());
  const int old_port = cloud_->http_port();

  // Restarted on another port (the old one is taken meanwhile).
  client_.reset();
  service_.reset();
  cloud_->Stop();
  cloud_.reset();
  const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(old_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(squatter, 1), 0);
  vantor::cloud::LocalCloudOptions o;
  o.data_dir = dir_.string();
  cloud_ = vantor::cloud::LocalCloud::Start(
      o, [&](vantor::cloud::LocalCloud& c) { service_ = vantor::cloud::functions::InstallFunctions(c, {}); });
  ASSERT_NE(cloud_->http_port(), old_port);
  fsv1::GetDocumentRequest get;
  get.set_name("projects/vantor-local/databases/(default)/documents/pharmacists/" + uid);
  fsv1::Document doc;
  ASSERT_TRUE(cloud_->database().GetDocument(get, &doc).ok());
  const std::string moved = doc.fields().at("pharmacy_image_url").string_value();
  EXPECT_EQ(moved.rfind(cloud_->http().base_url() + "/v0/b/", 0), 0u) << moved;
  httplib::Client fresh(cloud_->http().base_url());
  auto got = fresh.Get(moved.substr(cloud_->http().base_url().size()));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, jpeg);
  ::close(squatter);
}

TEST(FunctionsAtStart, EveryCallableAnswersFromTheFirstRequestOn) {
  // A client that keeps calling while the cloud starts on a port it knows (as the program does
  // with the embedded cloud): the first answer it gets is the function's, never "not found".
  std::random_device rd;
  const auto dir =
      std::filesystem::temp_directory_path() / ("vantor-functions-start-" + std::to_string(rd()));
  int port = 0;
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(probe);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> first_status{0};
  std::thread caller([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(0, 50000);
    const json body = {
        {"data",
         {{"role", "pharmacist"},
          {"profile",
           {{"pharmacyName", "x"}, {"phone", "1"}, {"pharmacistName", ""}, {"detailedAddress", ""}}}}}};
    while (!stop) {
      auto res = c.Post("/vantor-local/me-central1/checkExistingIdentity", body.dump(), "application/json");
      if (res) {
        first_status = res->status;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 3 && first_status == 0; ++round) {
    vantor::cloud::LocalCloudOptions o;
    o.data_dir = dir.string();
    o.http_port = port;
    std::shared_ptr<vantor::cloud::functions::FunctionsService> service;
    auto cloud = vantor::cloud::LocalCloud::Start(o, [&](vantor::cloud::LocalCloud& c) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow start: the caller is waiting
      service = vantor::cloud::functions::InstallFunctions(c, {});
    });
    for (int i = 0; i < 200 && first_status == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cloud->Stop();
  }
  stop = true;
  caller.join();
  EXPECT_EQ(first_status.load(), 200);
  std::filesystem::remove_all(dir);
}

TEST_F(FunctionsOverHttpTest, TheToolRunsThroughTheRunningCloudOrOnItsOwn) {
  vantor::cloud::tool::InstallToolCallable(*cloud_);
  vantor::cloud::tool::ToolMainOptions to{dir_, cloud_->http().functions_base_url()};
  std::ostringstream out, err;
  std::filesystem::path image = dir_ / "prescription.jpg";
  { std::ofstream(image, std::ios::binary) << JpegBytes(700); }

  ASSERT_EQ(
      vantor::cloud::tool::RunToolMain({"patient", "create", "--name", "سارة محمد", "--phone", "07801234567",
                                        "--governorate", "كربلاء", "--address", "حي الحسين"},
                                       to, out, err),
      0)
      << err.str();
  std::string patient = json::parse(out.str())["patientId"];
  out.str("");
  ASSERT_EQ(vantor::cloud::tool::RunToolMain(
                {"patient", "request", "--patient", patient, "--image", image.string()}, to, out, err),
            0)
      << err.str();
  std::string order = json::parse(out.str())["orderId"];
  // The running server wrote it: its own reads see the order and its image at once.
  fsv1::GetDocumentRequest get;
  get.set_name("projects/vantor-local/databases/(default)/documents/orders/" + order);
  fsv1::Document doc;
  ASSERT_TRUE(cloud_->database().GetDocument(get, &doc).ok());
  std::string path = FunctionsTest::ToJson(doc)["prescription_path"];
  EXPECT_EQ(cloud_->storage().Read(path), JpegBytes(700));

  // Without the key the callable refuses, and it never opens a path it is given.
  auto [s1, refused] =
      CallFn("vantorTool", {{"key", std::string(64, '0')}, {"args", {"admin", "stats", "--recount"}}});
  EXPECT_EQ(s1, 403) << refused.dump();
  std::string key = vantor::cloud::tool::LoadOrCreateToolKey(dir_);
  auto [s2, paths] = CallFn(
      "vantorTool",
      {{"key", key}, {"args", {"patient", "request", "--patient", patient, "--image", "/etc/hostname"}}});
  EXPECT_EQ(s2, 400) << paths.dump();
  EXPECT_EQ(std::filesystem::status(dir_ / "tool.key").permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);

  // With the cloud stopped the tool opens the data folder itself and finds what was there.
  cloud_->Stop();
  out.str("");
  ASSERT_EQ(vantor::cloud::tool::RunToolMain({"patient", "cancel", "--order", order}, to, out, err), 0)
      << err.str();
  EXPECT_EQ(json::parse(out.str())["status"], "cancelled_by_patient");
}

}  // namespace
}  // namespace fntest
