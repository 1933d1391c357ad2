// What an outsider may try against the functions: many logins at once, many registrations,
// names that only look like another pharmacy's, and a restart to forget the counts; and the
// functions that must finish what they start (a session restore, an image sync).
#include <sodium.h>

#include <atomic>
#include <thread>

#include "support.h"

namespace fntest {
namespace {

class LimitsTest : public FunctionsTest {};

json Login(const std::string& name, const std::string& code, const std::string& device) {
  return {{"role", "pharmacist"}, {"name", name}, {"accountCode", code}, {"deviceId", device}};
}

TEST_F(LimitsTest, LoginAttemptsAtTheSameTimeCountBeforeTheCodeIsChecked) {
  Session s = Register("صيدلية الفرات", "07701234567");
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);
  std::atomic<int> verified{0}, refused{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 64; ++i) {
    callers.emplace_back([&, i] {
      CallOutcome o =
          Call("loginWithAccountCode", Login("صيدلية الفرات", "wrong-code-" + std::to_string(i), s.device),
               CallerIdentity{"", "", "", "", "10.1.1.1"});
      if (!o.ok && o.error.status == "UNAUTHENTICATED") ++verified;
      if (!o.ok && o.error.status == "RESOURCE_EXHAUSTED") ++refused;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(verified.load(), options_.max_login_failures_per_account);
  EXPECT_EQ(refused.load(), 64 - options_.max_login_failures_per_account);
}

TEST_F(LimitsTest, RateLimitsOutliveARestart) {
  options_.state_dir = data_dir_.string();
  StopServer();
  StartServer();
  Session s = Register("صيدلية الرافدين", "07701234568");
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);
  for (int i = 0; i < options_.max_login_failures_per_account; ++i)
    EXPECT_STATUS(Call("loginWithAccountCode", Login("صيدلية الرافدين", "wrong-code-x", s.device)),
                  "UNAUTHENTICATED");
  StopServer();
  StartServer();
  EXPECT_STATUS(Call("loginWithAccountCode", Login("صيدلية الرافدين", s.code, s.device)),
                "RESOURCE_EXHAUSTED");
  clock_ += options_.failure_window + std::chrono::seconds(1);
  EXPECT_TRUE(Call("loginWithAccountCode", Login("صيدلية الرافدين", s.code, s.device)).ok);
}

TEST_F(LimitsTest, RegistrationsAreLimitedPerAddress) {
  options_.max_registrations_per_peer = 3;
  StopServer();
  StartServer();
  auto reg = [&](int n, const std::string& peer) {
    return Call("registerAccount",
                {{"role", "pharmacist"},
                 {"profile", Profile("صيدلية رقم " + std::to_string(n), "0770100000" + std::to_string(n),
                                     "بغداد", DeviceId(n))}},
                CallerIdentity{"", "", "", "", peer});
  };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(reg(i, "10.0.0.1").ok) << i;
  EXPECT_STATUS(reg(3, "10.0.0.1"), "RESOURCE_EXHAUSTED");
  EXPECT_TRUE(reg(4, "10.0.0.2").ok);
  clock_ += options_.registration_window + std::chrono::seconds(1);
  EXPECT_TRUE(reg(5, "10.0.0.1").ok);
}

TEST_F(LimitsTest, LookAlikeNamesAreTheSameAccount) {
  Session s = Register("صيدلية النور الطبية", "07701234567");
  struct Case {
    const char* what;
    std::string name;
    bool refused_as_invalid;  // format characters are refused in a name outright
  };
  const std::vector<Case> cases = {
      {"zero-width space", "صيدلية النور\u200B الطبية", true},
      {"zero-width non-joiner", "صيدلية الن\u200Cور الطبية", true},
      {"right-to-left override", "\u202Eصيدلية النور الطبية", true},
      {"tatweel", "صيدلـــية النور الطبية", false},
      {"Persian yeh", "صیدلیة النور الطبیة", false},
      {"shadda", "صيدلية النّور الطبية", false},
      {"presentation forms", "ﺻﻴﺪﻟﻴﺔ اﻟﻨﻮر اﻟﻄﺒﻴﺔ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json profile = Profile(c.name, "07709999999", "بغداد", DeviceId(9));
    EXPECT_STATUS(Call("registerAccount", {{"role", "pharmacist"}, {"profile", profile}}),
                  c.refused_as_invalid ? "INVALID_ARGUMENT" : "ALREADY_EXISTS");
    json check =
        Ok("checkExistingIdentity",
           {{"role", "pharmacist"},
            {"profile",
             {{"pharmacyName", c.name}, {"phone", ""}, {"pharmacistName", ""}, {"detailedAddress", ""}}}},
           CallerIdentity{"", "", "", "", "10.2.2.2"});
    EXPECT_EQ(check.value("exists", false), true);
  }
  EXPECT_EQ(Count("pharmacists"), 1u);
}

// The identity document of a key, named as the functions name it.
std::string IdentityPath(const std::string& kind, const std::string& key) {
  const std::string input = kind + ":" + key;
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return "pharmacist_identities/" + kind + "_" + hex;
}

TEST_F(LimitsTest, AccountsStoredBeforeTheFoldingGetTheirNewKeyAtStart) {
  const std::string name = "صيدلیة الکوثر";  // Persian yeh and keheh
  Session s = Register(name, "07701234567");
  const std::string key = vantor::cloud::functions::NormalizeIdentityText(name);
  const std::string legacy = vantor::cloud::functions::LegacyIdentityText(name);
  ASSERT_NE(key, legacy);
  // As an older server stored it: the identity under the older key only.
  Delete(IdentityPath("name", key));
  Put(IdentityPath("name", legacy), {{"kind", "name"}, {"profile_id", s.uid}});
  Patch("pharmacist_accounts/" + s.uid, {{"name_key", legacy}});
  StopServer();
  StartServer();
  auto migrated = Get(IdentityPath("name", key));
  ASSERT_TRUE(migrated);
  EXPECT_EQ(ToJson(*migrated)["profile_id"], s.uid);
  // The same name in Arabic letters is that account: not a new one, and its login.
  EXPECT_STATUS(
      Call("registerAccount", {{"role", "pharmacist"},
                               {"profile", Profile("صيدلية الكوثر", "07709999999", "بغداد", DeviceId(9))}}),
      "ALREADY_EXISTS");
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);
  EXPECT_EQ(Ok("loginWithAccountCode", Login("صيدلية الكوثر", s.code, s.device)).value("profileId", ""),
            s.uid);
}

TEST_F(LimitsTest, ARestoreThatCannotSignInKeepsTheSecret) {
  Session s = Register("صيدلية الشفاء", "07701234567");
  json restore = {
      {"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}, {"sessionSecret", s.secret}};
  {
    std::lock_guard lock(tokens_->mu);
    tokens_->fail = true;
  }
  EXPECT_STATUS(Call("restoreDeviceSession", restore, CallerIdentity{"", "", "", "", "10.3.3.3"}),
                "UNAVAILABLE");
  {
    std::lock_guard lock(tokens_->mu);
    tokens_->fail = false;
  }
  json r = Ok("restoreDeviceSession", restore, CallerIdentity{"", "", "", "", "10.3.3.3"});
  EXPECT_EQ(r.value("profileId", ""), s.uid);
  EXPECT_NE(r.value("sessionSecret", ""), s.secret);
}

TEST_F(LimitsTest, ImageSyncUpdatesEveryOpenReply) {
  Session s = Register("صيدلية الأمل", "07701234567");
  constexpr int kReplies = 620;  // more than one commit takes
  for (int i = 0; i < kReplies; ++i) {
    const std::string id = "o" + std::to_string(i);
    Put("orders/" + id, {{"status", i % 10 == 0 ? "dispensed" : "pending"},
                         {"opaque_order_id", true},
                         {"order_governorate", "بغداد"},
                         {"responded_pharmacy_ids", json::array({s.uid})}});
    Put("orders/" + id + "/responses/" + s.uid, {{"pharmacy_image_url", "http://old/image.jpg"}});
  }
  json r = Ok("syncOpenResponsePharmacyImage", {{"imageUrl", "http://127.0.0.1:1/new.jpg"}}, s.caller);
  EXPECT_EQ(r.value("success", false), true);
  EXPECT_EQ(r.value("updated", 0), kReplies - kReplies / 10);
  int fresh = 0;
  for (int i = 0; i < kReplies; ++i) {
    auto reply = Get("orders/o" + std::to_string(i) + "/responses/" + s.uid);
    ASSERT_TRUE(reply);
    fresh += ToJson(*reply)["pharmacy_image_url"] == "http://127.0.0.1:1/new.jpg";
  }
  EXPECT_EQ(fresh, kReplies - kReplies / 10);
}

}  // namespace
}  // namespace fntest
