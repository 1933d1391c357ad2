// File storage: object names that could leave the storage folder, the object paths of Cloud
// Storage for Firebase over HTTP, signed links, and who may read or delete what.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "vantor/cloud/http_server.h"
#include "vantor/cloud/object_store.h"

namespace {

using nlohmann::json;
using vantor::cloud::auth::KeyStore;
using vantor::cloud::auth::TokenService;
using vantor::cloud::files::NormalizeObjectName;
using vantor::cloud::files::ObjectInfo;
using vantor::cloud::files::ObjectStore;
using vantor::cloud::http::HttpServer;

// Drives a real HTTP server and its object store over one temporary data folder, through direct
// store calls and through a client on the loopback port. The name table needs no fixture. The
// fixture tests start from the same three stored objects plus a file beside the storage folder, so
// a leak shows up as known text in an answer. Links are signed by the store and fetched through
// the server, and their expiry follows the fixture's own clock, which tests advance by adding
// seconds.
constexpr const char* kBucket = "vantor-local.appspot.com";

TEST(ObjectNameTest, UnsafeNamesAreRefused) {
  struct Case {
    // A std::string and not a C string, so that the case with an embedded NUL keeps all three of
    // its bytes.
    std::string name;
    bool ok;
  };
  // The last two rows fix the length limit: 1024 bytes pass and 1025 do not. Non-ASCII names are
  // fine as long as they are valid UTF-8.
  const std::vector<Case> cases = {
      {"pharmacies/ph1/image.jpg", true},
      {"orders/o1/prescription.jpg", true},
      {"consultations/c1/صورة.jpg", true},
      {"a..b/c", true},  // dots inside a segment are only dots
      {"", false},
      {"/etc/passwd", false},
      {"../secret", false},
      {"pharmacies/../../keys/signing_key.pem", false},
      {"pharmacies/ph1/..", false},
      {"pharmacies/./ph1/x", false},
      {"pharmacies//x", false},
      {"pharmacies/ph1/", false},
      {"pharmacies\\..\\x", false},
      {"pharmacies/%2e%2e/x", false},  // still escaped after the one decoding step
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"\xc0\xaf", false},  // overlong "/"
      {"\xff", false},
      {std::string(1025, 'a'), false},
      {std::string(1024, 'a'), true},
  };
  // Only acceptance is compared; the normalized text itself is not checked here.
  for (const auto& c : cases) EXPECT_EQ(NormalizeObjectName(c.name).has_value(), c.ok) << c.name;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps test processes that run side by side out of each other's folders.
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vantor-storage-" + std::to_string(rd()));
    // Tokens and links share this key store. Its key lives under dir_, so a test can load it again
    // later and get the same one.
    auto keys = KeyStore::LoadOrCreate(dir_);
    tokens_ = std::make_shared<TokenService>(keys, dir_);
    store_ = std::make_shared<ObjectStore>(dir_, keys, kBucket);
    // The clock is read through the lambda at each call, so a change to now_ takes effect without
    // rebuilding the store. The token service is not given this clock.
    store_->SetClock([this] { return now_.load(); });
    server_ = std::make_unique<HttpServer>(vantor::cloud::http::HttpOptions{}, tokens_, store_);
    // Start() returns the port in use. The client needs it, and Local() compares links with it.
    port_ = server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // The contents differ, so a body tells which object was served, but they share the prefix
    // "JPEG", which the tampering test searches for.
    store_->Put("pharmacies/ph1/image.jpg", "JPEG-ph1", "image/jpeg");
    store_->Put("pharmacies/ph2/image.jpg", "JPEG-ph2", "image/jpeg");
    store_->Put("orders/o1/prescription.jpg", "JPEG-rx", "image/jpeg");
    // A file beside the storage folder that no path may reach.
    std::ofstream(dir_ / "outside.txt") << "outside";
  }
  // The server stops first, so that no request is still using the folder while it is deleted.
  void TearDown() override {
    server_->Stop();
    std::filesystem::remove_all(dir_);
  }
  // Goes through the whole sign-in, minting a custom token and exchanging it, and returns a
  // complete Authorization value. The uid doubles as profile_id, so "ph1" matches the folder
  // pharmacies/ph1.
  std::string Bearer(const std::string& uid, const std::string& role = "pharmacist") {
    return "Firebase " + tokens_
                             ->SignInWithCustomToken(tokens_->MintCustomToken(
                                 uid, {{"role", role}, {"profile_id", uid}, {"device_id", "dev_1"}}))
                             .id_token;
  }
  // The name must arrive already percent-encoded, with "/" as %2F. Nothing is escaped here, so
  // tests can pass broken or doubled escapes through unchanged.
  static std::string Path(const std::string& encoded_name) {
    return std::string("/v0/b/") + kBucket + "/o/" + encoded_name;
  }
  // An empty auth sends no Authorization header at all, not an empty one. The result is false when
  // no HTTP answer came, so check it before reading the status.
  httplib::Result Get(const std::string& target, const std::string& auth = "") {
    httplib::Headers h;
    if (!auth.empty()) h.emplace("Authorization", auth);
    return client_->Get(target.c_str(), h);
  }
  httplib::Result Delete(const std::string& target, const std::string& auth = "") {
    httplib::Headers h;
    if (!auth.empty()) h.emplace("Authorization", auth);
    return client_->Delete(target.c_str(), h);
  }
  // The link's path and query, without scheme and host.
  std::string Local(const std::string& url) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    // rfind with position 0 can match only at the start, which makes this a prefix test: the link
    // must name the port this server listens on.
    EXPECT_EQ(url.rfind(base, 0), 0u) << url;
    return url.substr(base.size());
  }

  std::filesystem::path dir_;
  // Atomic because the server's threads read it while the test thread moves it. Declared before
  // store_, whose clock refers to it, so it is destroyed after the fixture's own reference to the
  // store.
  std::atomic<int64_t> now_{1'800'000'000};
  std::shared_ptr<TokenService> tokens_;
  std::shared_ptr<ObjectStore> store_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(StorageTest, PutKeepsBytesAndMetadata) {
  // The explicit length keeps the NUL: 0x89, P, N, G, 0 and 1 make six bytes. Without it the
  // string would end after "PNG".
  auto info = store_->Put("consultations/c1/m1.png", std::string("\x89PNG\0\1", 6), "image/png");
  EXPECT_EQ(info.size, 6u);
  ObjectInfo read;
  auto bytes = store_->Read("consultations/c1/m1.png", &read);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(read.content_type, "image/png");
  EXPECT_EQ(read.md5_base64, info.md5_base64);
  EXPECT_THROW(store_->Put("../x", "x", "text/plain"), std::invalid_argument);
  // Objects live in dir_/storage, so "../x" would have landed exactly here.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "storage").c_str(), &st), 0);
  // The mask 077 covers the group and other bits: nobody but the owner may have access of any
  // kind.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(StorageTest, TraversalNeverLeavesTheStore) {
  // A valid token for pharmacies/ph1, so that the 400s below come from the name and not from
  // missing credentials.
  const std::string owner = Bearer("ph1");
  // "%252e" decodes once to "%2e", which must be refused and not decoded again. The other cases
  // cover encoded dots, a leading slash, backslashes, a NUL and an escape cut off after one digit.
  for (const std::string enc :
       {"..%2Foutside.txt", "%2E%2E%2Foutside.txt", "pharmacies%2Fph1%2F..%2F..%2F..%2Foutside.txt",
        "pharmacies%2Fph1%2F%252e%252e%2F%252e%252e%2Foutside.txt", "%2Foutside.txt",
        "pharmacies%2Fph1%2F..%5C..%5Coutside.txt", "pharmacies%2Fph1%2F%00x", "pharmacies%2Fph1%2F%2",
        "..%2F..%2Fkeys%2Fsigning_key.pem"}) {
    for (const char* query : {"", "?alt=media"}) {
      auto res = Get(Path(enc) + query, owner);
      ASSERT_TRUE(res) << enc;
      EXPECT_EQ(res->status, 400) << enc;
      // "outside" is both the file's content and part of the requested name, so an error message
      // that echoes the name would fail here too.
      EXPECT_EQ(res->body.find("outside"), std::string::npos) << enc;
      EXPECT_EQ(res->body.find("PRIVATE KEY"), std::string::npos) << enc;
    }
    auto del = Delete(Path(enc), owner);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 400) << enc;
  }
  // Unencoded ".." in the request line, as a raw client could send it.
  auto res = Get(std::string("/v0/b/") + kBucket + "/o/pharmacies/ph1/../../../outside.txt?alt=media", owner);
  ASSERT_TRUE(res);
  // The exact refusal is left open here, unlike the 400 required above; what matters is that the
  // file is not served.
  EXPECT_NE(res->status, 200);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside.txt"));
}

TEST_F(StorageTest, PharmacyReadsAndDeletesOnlyItsOwnFolder) {
  const std::string ph1 = Bearer("ph1");
  const std::string own = Path("pharmacies%2Fph1%2Fimage.jpg");
  const std::string other = Path("pharmacies%2Fph2%2Fimage.jpg");
  const std::string rx = Path("orders%2Fo1%2Fprescription.jpg");
  // The patient's uid matches the folder pharmacies/pt1 requested below, so only the role can be
  // the ground for refusal.
  const std::string patient = Bearer("pt1", "patient");

  struct Case {
    const char* name;
    std::string target;
    std::string auth;
    int status;
  };
  // 401 means no valid token, 403 a valid one without the right, and 404 appears only inside the
  // caller's own folder. The patient case asks for an object that was never stored and still gets
  // 403, so the answer does not reveal whether it exists. substr(9) drops "Firebase ", nine
  // characters.
  const std::vector<Case> reads = {
      {"own metadata", own, ph1, 200},
      {"own bytes", own + "?alt=media", ph1, 200},
      {"own, bearer form", own, "Bearer " + ph1.substr(9), 200},
      {"no token", own, "", 401},
      {"forged token", own, "Firebase abc.def.ghi", 401},
      {"another pharmacy's image", other + "?alt=media", ph1, 403},
      {"a prescription without a link", rx + "?alt=media", ph1, 403},
      {"a patient token on a pharmacy folder", Path("pharmacies%2Fpt1%2Fimage.jpg"), patient, 403},
      {"own folder, missing object", Path("pharmacies%2Fph1%2Fnone.jpg"), ph1, 404},
      {"other bucket", "/v0/b/other-bucket/o/pharmacies%2Fph1%2Fimage.jpg", ph1, 400},
  };
  for (const auto& c : reads) {
    auto res = Get(c.target, c.auth);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
  auto meta = json::parse(Get(own, ph1)->body);
  EXPECT_EQ(meta["name"], "pharmacies/ph1/image.jpg");
  EXPECT_EQ(meta["bucket"], kBucket);
  EXPECT_EQ(meta["contentType"], "image/jpeg");
  // The size is a JSON string, not a number; "JPEG-ph1" has eight bytes.
  EXPECT_EQ(meta["size"], "8");
  EXPECT_EQ(Get(own + "?alt=media", ph1)->body, "JPEG-ph1");

  // Order matters: the own image is deleted with 204, and the repeat then finds nothing. This runs
  // after the reads because they need that image.
  const std::vector<Case> deletes = {
      {"no token", own, "", 401},         {"another pharmacy's image", other, ph1, 403},
      {"a prescription", rx, ph1, 403},   {"own image", own, ph1, 204},
      {"own image again", own, ph1, 404},
  };
  for (const auto& c : deletes) {
    auto res = Delete(c.target, c.auth);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
  // Asks the store directly, so a refusal that deleted the object anyway would be caught.
  EXPECT_TRUE(store_->Stat("pharmacies/ph2/image.jpg"));
  EXPECT_TRUE(store_->Stat("orders/o1/prescription.jpg"));
  EXPECT_FALSE(store_->Stat("pharmacies/ph1/image.jpg"));
}

TEST_F(StorageTest, UploadsOverHttpAreRefused) {
  // The token is valid and the target is the caller's own folder, so the 403 is about uploading as
  // such.
  auto res = client_->Post((std::string("/v0/b/") + kBucket + "/o?name=pharmacies%2Fph1%2Fx.jpg").c_str(),
                           {{"Authorization", Bearer("ph1")}}, "JPEG", "image/jpeg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_FALSE(store_->Stat("pharmacies/ph1/x.jpg"));
}

TEST_F(StorageTest, SignedLinkDownloadsUntilItExpires) {
  const std::string url = store_->SignedUrl("orders/o1/prescription.jpg", std::chrono::seconds(120));
  const std::string link = Local(url);
  auto res = Get(link);  // no token: the link is the permission
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "JPEG-rx");
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");

  // One second of the 120 is left, so the link still works.
  now_ += 119;
  EXPECT_EQ(Get(link)->status, 200);
  // Now the clock equals the expiry time, and that already counts as expired: a link holds only
  // while now is less than expires.
  now_ += 1;
  EXPECT_EQ(Get(link)->status, 403);
}

TEST_F(StorageTest, TamperedLinksAreRefused) {
  const std::string link = Local(store_->SignedUrl("orders/o1/prescription.jpg", std::chrono::seconds(120)));
  // Index of the first signature character, just past the five characters of "&sig=".
  const size_t sig = link.find("&sig=") + 5;
  const size_t exp = link.find("expires=") + 8;
  const std::string expires = link.substr(exp, link.find('&', exp) - exp);
  std::string flipped = link;
  // Picks a letter that differs from the present one, so the signature really changes.
  flipped[sig] = flipped[sig] == 'a' ? 'b' : 'a';
  std::string longer = link;
  // Moves 1800000120 to 1800086520, a day later, and leaves the signature as it was.
  longer.replace(exp, expires.size(), std::to_string(std::stoll(expires) + 86400));
  std::string other_object = link;
  other_object.replace(other_object.find("orders%2Fo1"), 11, "orders%2Fo2");
  // The second object must exist, or the refusal could be put down to a missing file instead of
  // the signature.
  store_->Put("orders/o2/prescription.jpg", "JPEG-rx2", "image/jpeg");

  struct Case {
    const char* name;
    std::string target;
  };
  // Cutting from the end works because the signature is the last parameter, and sig - 5 removes
  // "&sig=" as well. The last case shows that a link grants the bytes only, not the metadata.
  for (const auto& c : std::vector<Case>{
           {"signature changed", flipped},
           {"expiry pushed out", longer},
           {"signature moved to another object", other_object},
           {"signature cut short", link.substr(0, link.size() - 2)},
           {"no signature", link.substr(0, sig - 5)},
           {"expiry not a number", std::string(link).replace(exp, expires.size(), "soon")},
           {"metadata instead of media", std::string(link).replace(link.find("alt=media"), 9, "alt=json")},
       }) {
    auto res = Get(c.target);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 403) << c.name;
    EXPECT_EQ(res->body.find("JPEG"), std::string::npos) << c.name;
  }
}

TEST_F(StorageTest, LinksSurviveARestartAndNoOtherServerCanMakeThem) {
  const std::string link = Local(store_->SignedUrl("orders/o1/prescription.jpg", std::chrono::seconds(120)));
  // The same data folder after a restart: the same key, so the link holds.
  auto again = std::make_shared<ObjectStore>(dir_, KeyStore::LoadOrCreate(dir_), kBucket);
  // Without the same clock the second store would judge the expiry by a different time.
  again->SetClock([this] { return now_.load(); });
  const std::string q = link.substr(link.find("expires=") + 8);
  const int64_t expires = std::stoll(q.substr(0, q.find('&')));
  const std::string sig = link.substr(link.find("sig=") + 4);
  EXPECT_TRUE(again->VerifyLink("orders/o1/prescription.jpg", expires, sig));
  // Another data folder has another key.
  auto other_dir = dir_ / "other";
  // This folder lies inside dir_, so TearDown removes it too. Bucket, name, expiry and clock all
  // match the first store, which leaves the key as the only difference.
  ObjectStore other(other_dir, KeyStore::LoadOrCreate(other_dir), kBucket);
  other.SetClock([this] { return now_.load(); });
  EXPECT_FALSE(other.VerifyLink("orders/o1/prescription.jpg", expires, sig));
}

TEST_F(StorageTest, SignedUrlRefusesBadNamesAndLifetimes) {
  EXPECT_THROW(store_->SignedUrl("../keys/signing_key.pem", std::chrono::seconds(60)), std::invalid_argument);
  // A lifetime of zero is refused when the link is made, instead of yielding one that has already
  // expired.
  EXPECT_THROW(store_->SignedUrl("orders/o1/prescription.jpg", std::chrono::seconds(0)),
               std::invalid_argument);
}

}  // namespace
