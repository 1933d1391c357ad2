// Shared fixture of the function tests: a document server on a free loopback port with a
// fresh data folder, the functions over it, a token issuer that records what it mints, and an
// in-memory file store.
#pragma once

#include <google/firestore/v1/firestore.pb.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantor/cloud/functions.h"
#include "vantor/cloud/server.h"

namespace fntest {

namespace fsv1 = google::firestore::v1;
using nlohmann::json;
using vantor::cloud::functions::CallerIdentity;
using vantor::cloud::functions::CallOutcome;

class RecordingTokens : public vantor::cloud::functions::TokenIssuer {
 public:
  std::string MintCustomToken(const std::string& uid, const json& claims) override;
  void RevokeRefreshTokens(const std::string& uid) override;

  std::mutex mu;
  bool fail = false;
  std::vector<std::pair<std::string, json>> minted;
  std::vector<std::string> revoked;
};

class MemoryObjects : public vantor::cloud::functions::ObjectStore {
 public:
  void Put(const std::string& path, const std::string& bytes, const std::string& content_type) override;
  void Remove(const std::string& path) override;
  bool Exists(const std::string& path) override;
  std::string DownloadUrl(const std::string& path) override;
  std::string SignedUrl(const std::string& path, std::chrono::seconds ttl) override;

  std::mutex mu;
  std::map<std::string, std::pair<std::string, std::string>> objects;  // path -> bytes, type
};

// "dev_" and 64 hexadecimal digits made from `n`.
std::string DeviceId(int n);
// Bytes that start like a JPEG, `size` long.
std::string JpegBytes(size_t size);
std::string Base64(const std::string& bytes);
// Reads "YYYY-MM-DDTHH:MM:SS.mmmZ"; nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> ParseIsoUtc(const std::string& text);

// A registered pharmacy and its live session on one device.
struct Session {
  std::string uid;
  std::string device;
  std::string secret;
  std::string code;
  CallerIdentity caller;
};

class FunctionsTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Starts (or restarts) the server and the functions on the fixture's data folder.
  void StartServer();
  void StopServer();

  CallOutcome Call(const std::string& name, const json& data, const CallerIdentity& caller = {});
  // Calls and expects success; returns the result.
  json Ok(const std::string& name, const json& data, const CallerIdentity& caller = {});

  // A registration profile; fields can be changed before registering.
  static json Profile(const std::string& pharmacy_name, const std::string& phone,
                      const std::string& governorate, const std::string& device,
                      const std::string& code = "correct-horse-9");
  Session Register(const std::string& pharmacy_name, const std::string& phone,
                   const std::string& governorate = "بغداد", int device = 1);
  static CallerIdentity Caller(const std::string& uid, const std::string& device,
                               const std::string& role = "pharmacist");

  // Documents, straight through the server.
  std::optional<fsv1::Document> Get(const std::string& path);
  void Put(const std::string& path, const json& fields);    // whole document from JSON
  void Patch(const std::string& path, const json& fields);  // only the given fields
  void Delete(const std::string& path);
  size_t Count(const std::string& collection);    // documents of a top collection
  static json ToJson(const fsv1::Document& doc);  // strings, numbers, bools, arrays, maps, null

  std::filesystem::path data_dir_;
  std::unique_ptr<vantor::cloud::Server> server_;
  std::shared_ptr<RecordingTokens> tokens_;
  std::shared_ptr<MemoryObjects> objects_;
  std::unique_ptr<vantor::cloud::functions::FunctionsService> fn_;
  vantor::cloud::functions::FunctionsOptions options_;
  std::chrono::system_clock::time_point clock_;
};

#define EXPECT_STATUS(outcome, code)                                                     \
  do {                                                                                   \
    const auto& o_ = (outcome);                                                          \
    EXPECT_FALSE(o_.ok) << "expected " << (code) << ", got result " << o_.result.dump(); \
    if (!o_.ok) {                                                                        \
      EXPECT_EQ(o_.error.status, (code)) << o_.error.message;                            \
    }                                                                                    \
  } while (0)

}  // namespace fntest
