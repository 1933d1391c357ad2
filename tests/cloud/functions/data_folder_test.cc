// The data folder holds patients' data: the folder, every folder in it and every file the cloud
// writes there (SQLite's write-ahead logs and shared-memory files included) are its owner's
// only, whatever the umask; a folder an earlier run left readable is tightened at start.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "serve_process.h"
#include "support.h"
#include "vantor/cloud/functions_http.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/tool_http.h"

namespace fntest {
namespace {

namespace fs = std::filesystem;

// The permission bits of every entry below `folder` (links left out), by relative path, the
// folder itself as ".".
std::map<std::string, mode_t> Modes(const fs::path& folder) {
  std::map<std::string, mode_t> modes;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) modes["."] = st.st_mode & 07777;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    modes[entry.path().lexically_relative(folder).string()] = st.st_mode & 07777;
  }
  return modes;
}

// Every folder 0700 and every file 0600.
void ExpectPrivate(const fs::path& folder) {
  for (const auto& [path, mode] : Modes(folder)) {
    const bool is_folder = fs::is_directory(folder / path);
    EXPECT_EQ(mode, is_folder ? 0700u : 0600u) << path << " is " << std::oct << mode;
  }
}

// The files a cloud that registered a pharmacy and stored its image holds while it runs.
const char* const kFilesOfARunningCloud[] = {
    "firestore.sqlite3",       "firestore.sqlite3-wal",
    "firestore.sqlite3-shm",   "firestore.lock",
    "firestore.initialized",   "auth.sqlite3",
    "auth.sqlite3-wal",        "auth.sqlite3-shm",
    "rate_limits.sqlite3",     "rate_limits.sqlite3-wal",
    "rate_limits.sqlite3-shm", "keys/signing_key.pem",
    "signing_key.initialized", "tool.key",
};

json Call(httplib::Client& client, const std::string& name, const json& data, const std::string& token = "") {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto res = client.Post("/vantor-local/me-central1/" + name, headers, json{{"data", data}}.dump(),
                         "application/json");
  return res ? json::parse(res->body, nullptr, false) : json();
}

// Registers a pharmacy (the database, the sign-in sessions and the rate limits write), signs
// it in and stores its image (the file store writes); the image's stored path.
std::string RegisterWithImage(httplib::Client& client, const std::string& name, const std::string& phone,
                              int device) {
  const json registered = Call(
      client, "registerAccount",
      {{"role", "pharmacist"}, {"profile", FunctionsTest::Profile(name, phone, "بغداد", DeviceId(device))}});
  EXPECT_TRUE(registered.contains("result")) << registered.dump();
  auto res =
      client.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k",
                  json{{"token", registered["result"].value("customToken", "")}}.dump(), "application/json");
  const std::string token = res ? json::parse(res->body, nullptr, false).value("idToken", "") : "";
  EXPECT_FALSE(token.empty());
  const json uploaded =
      Call(client, "uploadPharmacyImageSecure",
           {{"contentType", "image/jpeg"}, {"imageBase64", Base64(JpegBytes(2048))}}, token);
  EXPECT_TRUE(uploaded.contains("result")) << uploaded.dump();
  return uploaded.contains("result") ? uploaded["result"].value("path", "") : "";
}

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vantor-data-folder-" + std::to_string(rd())) / "cloud";
  }
  void TearDown() override {
    ::umask(umask_);
    std::error_code ec;
    fs::remove_all(dir_.parent_path(), ec);
  }

  fs::path dir_;
  mode_t umask_ = ::umask(022);
};

TEST_F(DataFolderTest, EveryFileTheCloudWritesIsItsOwnersOnlyWhateverTheUmask) {
  // With no umask at all, nothing the cloud did not choose itself would be private.
  ::umask(0);
  vantor::cloud::LocalCloudOptions options;
  options.data_dir = dir_.string();
  auto cloud = vantor::cloud::LocalCloud::Start(
      options, [](vantor::cloud::LocalCloud& c) { vantor::cloud::tool::InstallToolCallable(c); });
  vantor::cloud::functions::FunctionsOptions fast;
  fast.pwhash_opslimit = 1;
  fast.pwhash_memlimit = 8192;
  auto functions = vantor::cloud::functions::InstallFunctions(*cloud, fast);
  httplib::Client client("127.0.0.1", cloud->http_port());
  const std::string image = RegisterWithImage(client, "صيدلية النخيل", "07701234567", 1);
  ASSERT_FALSE(image.empty());

  // While it runs, with its write-ahead logs open.
  const auto modes = Modes(dir_);
  for (const char* file : kFilesOfARunningCloud) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(modes.count(file));
    EXPECT_EQ(modes.at(file), 0600u) << std::oct << modes.at(file);
  }
  // The image and its folders, made when it was stored.
  EXPECT_TRUE(std::any_of(modes.begin(), modes.end(), [&](const auto& entry) {
    return entry.first.find(image) != std::string::npos;
  })) << image;
  EXPECT_EQ(modes.at("."), 0700u);
  ExpectPrivate(dir_);
  // The folders above the data folder are the user's own business.
  struct stat st {};
  ASSERT_EQ(::stat(dir_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  cloud->Stop();
}

TEST_F(DataFolderTest, AFolderLeftReadableIsTightenedWhenServeStarts) {
  {
    ServeProcess first(dir_);
    ASSERT_FALSE(first.http().empty());
    httplib::Client client(first.http());
    ASSERT_FALSE(RegisterWithImage(client, "صيدلية النخيل", "07701234567", 1).empty());
  }
  // As an earlier version left it: everything readable by all, and a log a crash left behind.
  for (const auto& entry : fs::recursive_directory_iterator(dir_))
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  ::chmod(dir_.c_str(), 0755);
  std::FILE* left = std::fopen((dir_ / "stray.log").c_str(), "w");
  ASSERT_NE(left, nullptr);
  std::fclose(left);
  ::chmod((dir_ / "stray.log").c_str(), 0644);

  ServeProcess again(dir_);
  ASSERT_FALSE(again.http().empty());
  ExpectPrivate(dir_);
  EXPECT_EQ(Modes(dir_).at("stray.log"), 0600u);

  // What it writes from now on is private too: a new pharmacy and its image.
  httplib::Client client(again.http());
  ASSERT_FALSE(RegisterWithImage(client, "صيدلية الفرات", "07711112222", 2).empty());
  const auto modes = Modes(dir_);
  for (const char* file : {"firestore.sqlite3-wal", "firestore.sqlite3-shm", "rate_limits.sqlite3-wal"})
    EXPECT_TRUE(modes.count(file)) << file;
  ExpectPrivate(dir_);
}

}  // namespace
}  // namespace fntest
