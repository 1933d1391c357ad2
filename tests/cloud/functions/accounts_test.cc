// Accounts and device sessions: registration, identity check, login, restore, logout, push,
// duty state, phone and account-code changes; the one-device rule; a restart of the server.
#include <functional>

#include "support.h"

namespace fntest {
namespace {

using Mutation = std::function<void(json&)>;

// Sends requests to the account functions of a test server and checks both the answers and the
// stored documents, including those of refused calls. Register gives a Session whose uid, device,
// secret, code and caller feed the later calls; login and restore are sent without a signed-in
// caller, while duty, push, phone, code and logout calls carry one. The tests share the fixture's
// state: tokens_ records minted and revoked tokens, clock_ moves time past the rate-limit window,
// and options_ holds the limits, which two tests change before restarting the server. Order
// matters within a test, since a second device can log in only after the first has logged out, and
// a used session secret is replaced.
class AccountsTest : public FunctionsTest {};

// Follows one registration through its four results: the answer to the client, the readable
// profile, the private account record and the claims of the minted token. The phone is expected
// back exactly as typed, spaces included, although the uniqueness check compares phones in a
// normalised form.
TEST_F(AccountsTest, RegistrationCreatesTheProfileTheClientReadsAndASession) {
  json r = Ok(
      "registerAccount",
      {{"role", "pharmacist"}, {"profile", Profile("صيدلية النور", "0770 123 4567", "البصرة", DeviceId(1))}});
  const std::string uid = r.value("profileId", "");
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(r.value("pharmacist_uid", ""), uid);
  // rfind with start position 0 can match only at the beginning, so the result is 0 when the token
  // starts with this prefix and npos otherwise.
  EXPECT_EQ(r.value("customToken", "").rfind("custom-token-" + uid, 0), 0u);
  const std::string secret = r.value("sessionSecret", "");
  // 64 characters drawn from the 16 lowercase hex digits stand for 32 bytes. The length and the
  // alphabet are checked apart, because find_first_not_of also gives npos for an empty string.
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The snake_case fallbacks carry the same values.
  EXPECT_EQ(r.value("custom_token", ""), r.value("customToken", "-"));
  // A missing field reads as an empty string here. The secret was checked to have 64 characters
  // and uid to be non-empty, so a dropped fallback field cannot pass as equal.
  EXPECT_EQ(r.value("session_secret", ""), secret);
  EXPECT_EQ(r.value("profile_id", ""), uid);

  auto profile = Get("pharmacists/" + uid);
  // ASSERT stops the test here, because the next line dereferences the result and an absent
  // document has nothing to convert.
  ASSERT_TRUE(profile);
  json p = ToJson(*profile);
  EXPECT_EQ(p["pharmacist_uid"], uid);
  EXPECT_EQ(p["pharmacy_name"], "صيدلية النور");
  // The pharmacist's name, the address, the coordinates and the delivery flag are not arguments of
  // this test. They come from the Profile helper, so a change to its values has to be repeated in
  // these expectations.
  EXPECT_EQ(p["pharmacist_name"], "د. سارة علي");
  EXPECT_EQ(p["pharmacist_phone"], "0770 123 4567");
  EXPECT_EQ(p["pharmacy_governorate"], "البصرة");
  EXPECT_EQ(p["pharmacy_address"], "الكرادة، شارع 62");
  EXPECT_DOUBLE_EQ(p["latitude"].get<double>(), 33.3);
  EXPECT_DOUBLE_EQ(p["longitude"].get<double>(), 44.4);
  EXPECT_EQ(p["has_delivery"], true);
  // Reading a missing key of this json with [] gives null, which equals neither an empty string
  // nor false. The image fields and the duty flag therefore have to be present in the profile even
  // when there is nothing to show.
  EXPECT_EQ(p["pharmacy_image_url"], "");
  EXPECT_EQ(p["pharmacy_image_path"], "");
  EXPECT_EQ(p["account_status"], "active");
  EXPECT_EQ(p["is_active"], true);
  EXPECT_EQ(p["is_on_duty"], false);
  // Nothing secret in the readable profile.
  EXPECT_EQ(profile->DebugString().find("correct-horse-9"), std::string::npos);
  // DebugString prints the whole document, so the search covers fields this test does not list.
  // The code and the secret are plain ASCII, which is printed without escapes and so would be
  // found as it stands.
  EXPECT_EQ(profile->DebugString().find(secret), std::string::npos);

  // The private record holds only Argon2id hashes of the code and the secret.
  auto account = Get("pharmacist_accounts/" + uid);
  ASSERT_TRUE(account);
  json a = ToJson(*account);
  EXPECT_EQ(a["account_code_hash"].get<std::string>().rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(a["session_secret_hash"].get<std::string>().rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(account->DebugString().find("correct-horse-9"), std::string::npos);
  EXPECT_EQ(account->DebugString().find(secret), std::string::npos);
  // The device named in the registration request holds the session at once, without a separate
  // login. Later logins from other devices are refused on account of this holder.
  EXPECT_EQ(a["active_device_id"], DeviceId(1));

  ASSERT_EQ(tokens_->minted.size(), 1u);
  EXPECT_EQ(tokens_->minted[0].first, uid);
  // The claims are compared as one object, so an additional claim fails the test as surely as a
  // missing one. The device_id claim ties the token to one device, which lets a token stop working
  // once that device has logged out.
  EXPECT_EQ(tokens_->minted[0].second,
            (json{{"role", "pharmacist"}, {"profile_id", uid}, {"device_id", DeviceId(1)}}));
}

// Starts from a valid request for each row and spoils one thing in it, so the expected status can
// be put down to that change. The counts after the loop cover the whole table: one wrongly
// accepted row would leave a profile, an account, an identity or a token behind.
TEST_F(AccountsTest, RegistrationRefusesBadProfilesAndWritesNothing) {
  struct Case {
    const char* what;
    // Edits the valid request in place before it is sent. It receives the whole request, so a row
    // can change the role as well as a field inside the profile.
    Mutation change;
    const char* status;
  };
  // Lengths are judged after trimming: " 12345678 " is sent as 10 characters but has 8 without its
  // spaces and is refused, and the name row holds one letter between two spaces. Malformed values
  // give INVALID_ARGUMENT, while a well-formed request without a consent gives
  // FAILED_PRECONDITION.
  const std::vector<Case> cases = {
      {"role patient", [](json& d) { d["role"] = "patient"; }, "INVALID_ARGUMENT"},
      {"no role", [](json& d) { d.erase("role"); }, "INVALID_ARGUMENT"},
      {"profile not a map", [](json& d) { d["profile"] = "x"; }, "INVALID_ARGUMENT"},
      {"name of one letter", [](json& d) { d["profile"]["pharmacyName"] = " ن "; }, "INVALID_ARGUMENT"},
      {"name of 121 letters", [](json& d) { d["profile"]["pharmacyName"] = std::string(121, 'a'); },
       "INVALID_ARGUMENT"},
      {"pharmacist name a number", [](json& d) { d["profile"]["pharmacistName"] = 42; }, "INVALID_ARGUMENT"},
      {"phone of 6 digits", [](json& d) { d["profile"]["phone"] = "123456"; }, "INVALID_ARGUMENT"},
      {"phone of 16 digits", [](json& d) { d["profile"]["phone"] = "1234567890123456"; }, "INVALID_ARGUMENT"},
      {"unknown governorate", [](json& d) { d["profile"]["governorate"] = "Baghdad"; }, "INVALID_ARGUMENT"},
      {"governorate all", [](json& d) { d["profile"]["governorate"] = "الكل"; }, "INVALID_ARGUMENT"},
      {"address of two letters", [](json& d) { d["profile"]["detailedAddress"] = "ab"; }, "INVALID_ARGUMENT"},
      {"address of 301 letters", [](json& d) { d["profile"]["detailedAddress"] = std::string(301, 'b'); },
       "INVALID_ARGUMENT"},
      {"latitude 91", [](json& d) { d["profile"]["latitude"] = 91; }, "INVALID_ARGUMENT"},
      {"latitude missing", [](json& d) { d["profile"].erase("latitude"); }, "INVALID_ARGUMENT"},
      {"longitude text", [](json& d) { d["profile"]["longitude"] = "44"; }, "INVALID_ARGUMENT"},
      {"delivery as text", [](json& d) { d["profile"]["hasDelivery"] = "true"; }, "INVALID_ARGUMENT"},
      {"code of 8", [](json& d) { d["profile"]["accountCode"] = " 12345678 "; }, "INVALID_ARGUMENT"},
      {"code of 129", [](json& d) { d["profile"]["accountCode"] = std::string(129, 'c'); },
       "INVALID_ARGUMENT"},
      {"device id not ours", [](json& d) { d["profile"]["activeDeviceId"] = "dev_XYZ"; }, "INVALID_ARGUMENT"},
      {"name with a control character",
       [](json& d) {
         // The literal is split because a hex escape takes in as many hex digits as follow it.
         // Written in one piece, "\x01cd" would be read as a single escape and not as the control
         // character followed by "cd".
         d["profile"]["pharmacyName"] =
             "ab\x01"
             "cd";
       },
       "INVALID_ARGUMENT"},
      {"privacy not accepted", [](json& d) { d["profile"]["privacyPolicyAccepted"] = false; },
       "FAILED_PRECONDITION"},
      {"pledge missing", [](json& d) { d["profile"].erase("patientDataPledgeAccepted"); },
       "FAILED_PRECONDITION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew in each round, so the change made by one row does not carry over into the next.
    json data{{"role", "pharmacist"},
              {"profile", Profile("صيدلية الشفاء", "07701234567", "بغداد", DeviceId(1))}};
    c.change(data);
    CallOutcome o = Call("registerAccount", data);
    EXPECT_STATUS(o, c.status);
    if (std::string(c.status) == "FAILED_PRECONDITION") {
      // The client recognises a missing consent by these words.
      std::string lower = o.error.message;
      // tolower is undefined for negative values other than EOF, and char may be signed, so bytes
      // of non-ASCII text have to pass through unsigned char first.
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(lower.find("required consent"), std::string::npos);
    }
  }
  EXPECT_EQ(Count("pharmacists"), 0u);
  EXPECT_EQ(Count("pharmacist_accounts"), 0u);
  EXPECT_EQ(Count("pharmacist_identities"), 0u);
  EXPECT_TRUE(tokens_->minted.empty());
}

// Name and phone are unique independently of each other: each row repeats one of them in another
// spelling and pairs it with a new value for the other. For phones, "+964 770 123 4567" and
// "07701234567" are the same number, the country code taking the place of the leading 0.
TEST_F(AccountsTest, AnIdentityIsRegisteredOnce) {
  Register("صيدلية الأمل", "07701234567");
  struct Case {
    const char* what;
    std::string name;
    std::string phone;
  };
  // The first row differs from the registered name in three ways: a doubled space, a plain alef in
  // place of the one with hamza, and a final heh in place of teh marbuta. Its phone is new, so the
  // refusal has to come from the name.
  const std::vector<Case> cases = {
      {"same name, other spacing and alef", "صيدليه  الامل", "07809999999"},
      {"same phone in international form", "صيدلية أخرى", "+964 770 123 4567"},
      {"same phone in Arabic-Indic digits", "صيدلية ثالثة", "٠٧٧٠١٢٣٤٥٦٧"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STATUS(Call("registerAccount",
                       {{"role", "pharmacist"}, {"profile", Profile(c.name, c.phone, "بغداد", DeviceId(2))}}),
                  "ALREADY_EXISTS");
  }
  EXPECT_EQ(Count("pharmacists"), 1u);
  EXPECT_EQ(Count("pharmacist_accounts"), 1u);
}

// Makes token minting fail during registration. The account is kept although the answer is an
// error, so registering again would meet ALREADY_EXISTS; the two details tell the client to log in
// instead.
TEST_F(AccountsTest, AccountCreatedWithoutSignInTellsTheClientToLogIn) {
  tokens_->fail = true;
  CallOutcome o = Call(
      "registerAccount",
      {{"role", "pharmacist"}, {"profile", Profile("صيدلية بغداد", "07701234567", "بغداد", DeviceId(1))}});
  EXPECT_STATUS(o, "INTERNAL");
  // Both details default to false, so an answer that leaves them out fails the check.
  EXPECT_EQ(o.error.details.value("accountCreated", false), true);
  EXPECT_EQ(o.error.details.value("canSignIn", false), true);
  tokens_->fail = false;
  // The login comes from the device that registered, so the one-device rule cannot stand in its
  // way, and it uses the code given at registration.
  json r = Ok("loginWithAccountCode", {{"role", "pharmacist"},
                                       {"name", "صيدلية بغداد"},
                                       {"accountCode", "correct-horse-9"},
                                       {"deviceId", DeviceId(1)}});
  EXPECT_FALSE(r.value("customToken", "").empty());
}

// Checks that a match on either the name or the phone is enough, and that suspension is reported
// along with it. Rows that match by one value carry an unregistered or empty other value, so it is
// clear which of the two was found.
TEST_F(AccountsTest, IdentityCheckFindsNameOrPhoneAndTellsSuspension) {
  Session active = Register("صيدلية الرحمة", "07701111111");
  Session stopped = Register("صيدلية الفرات", "07702222222");
  // Changes the stored profile directly, after registration, so the identity record stays in place
  // and the account is still found as existing.
  Patch("pharmacists/" + stopped.uid, {{"account_status", "suspended"}});
  struct Case {
    const char* what;
    std::string name;
    std::string phone;
    bool exists;
    bool suspended;
  };
  // "00964 770 111 1111" finds the account registered with 07701111111: the 00964 prefix gives way
  // to a leading 0. Empty name and phone match nothing and are not an error.
  const std::vector<Case> cases = {
      {"unknown", "صيدلية جديدة", "07703333333", false, false},
      {"name with other spelling", "صيدليه الرحمه", "07703333333", true, false},
      {"phone in international form", "اسم آخر", "00964 770 111 1111", true, false},
      {"suspended account by name", "صيدلية الفرات", "", true, true},
      {"empty texts", "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json r = Ok("checkExistingIdentity", {{"role", "pharmacist"},
                                          {"profile",
                                           {{"pharmacyName", c.name},
                                            {"phone", c.phone},
                                            {"pharmacistName", "x"},
                                            {"detailedAddress", "y"}}}});
    // The default is the opposite of the expected value, so a missing field fails in both
    // directions. With exists expected true, for example, an absent field reads as false.
    EXPECT_EQ(r.value("exists", !c.exists), c.exists);
    EXPECT_EQ(r.value("suspended", !c.suspended), c.suspended);
  }
  (void)active;
}

TEST_F(AccountsTest, IdentityChecksAreRateLimitedPerAddress) {
  // The lower limit is set before the server is started again, so that the new server runs with 3
  // checks per address and the fourth is refused.
  options_.max_identity_checks_per_peer = 3;
  StopServer();
  StartServer();
  json data{{"role", "pharmacist"},
            {"profile",
             {{"pharmacyName", "a"}, {"phone", "1"}, {"pharmacistName", "b"}, {"detailedAddress", "c"}}}};
  // The caller's address is the last field; the four empty ones before it mean that nobody is
  // signed in. These identity checks are therefore told apart by address alone.
  CallerIdentity peer_a{"", "", "", "", "10.0.0.1"};
  CallerIdentity peer_b{"", "", "", "", "10.0.0.2"};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Call("checkExistingIdentity", data, peer_a).ok);
  EXPECT_STATUS(Call("checkExistingIdentity", data, peer_a), "RESOURCE_EXHAUSTED");
  EXPECT_TRUE(Call("checkExistingIdentity", data, peer_b).ok);
  // One second more than the window puts the earlier checks outside it. Moving clock_ does this
  // without waiting in real time.
  clock_ += options_.failure_window + std::chrono::seconds(1);
  EXPECT_TRUE(Call("checkExistingIdentity", data, peer_a).ok);
}

// Both accounts are logged out before the table runs, so a device conflict cannot hide the result
// under test. The login after the table depends on this as well, since it comes from a third
// device.
TEST_F(AccountsTest, LoginChecksTheCodeAndTheAccount) {
  Session s = Register("صيدلية دجلة", "07701234567");
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);
  Session other = Register("صيدلية السلام", "07709876543", "بغداد", 5);
  Patch("pharmacists/" + other.uid, {{"is_active", false}});
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", other.uid}, {"deviceId", other.device}},
     other.caller);

  struct Case {
    const char* what;
    json data;
    const char* status;
    // The expected reason in the error details. An empty string means that the row does not
    // compare it.
    const char* reason;
  };
  auto login = [](std::string name, std::string code, std::string device) {
    return json{{"role", "pharmacist"}, {"name", name}, {"accountCode", code}, {"deviceId", device}};
  };
  // A wrong code, an unknown name and empty entries share one status, and a suspended account
  // shows its state only to a caller with the right code. The wrong-code rows are failed logins,
  // which count towards the limits tested further down, so a long run of new ones could turn into
  // RESOURCE_EXHAUSTED.
  const std::vector<Case> cases = {
      {"wrong code", login("صيدلية دجلة", "wrong-code-1", DeviceId(1)), "UNAUTHENTICATED", ""},
      {"unknown name", login("لا توجد", "correct-horse-9", DeviceId(1)), "UNAUTHENTICATED", ""},
      {"empty entries", login("", "", DeviceId(1)), "UNAUTHENTICATED", ""},
      {"bad device id", login("صيدلية دجلة", "correct-horse-9", "laptop"), "INVALID_ARGUMENT", ""},
      {"code not a text",
       json{{"role", "pharmacist"},
            {"name", "صيدلية دجلة"},
            {"accountCode", 123456789},
            {"deviceId", DeviceId(1)}},
       "INVALID_ARGUMENT", ""},
      {"suspended account, right code", login("صيدلية السلام", "correct-horse-9", DeviceId(5)),
       "PERMISSION_DENIED", "account-suspended"},
      {"suspended account, wrong code tells nothing", login("صيدلية السلام", "wrong-code-1", DeviceId(5)),
       "UNAUTHENTICATED", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallOutcome o = Call("loginWithAccountCode", c.data);
    EXPECT_STATUS(o, c.status);
    // Looks at the first character: for an empty reason it is the terminating zero, and the
    // comparison is skipped.
    if (*c.reason) {
      EXPECT_EQ(o.error.details.value("reason", ""), c.reason);
    }
  }

  // Name matching is that of the identity check; the code is trimmed.
  json r = Ok("loginWithAccountCode", login(" صيدليه دجله ", " correct-horse-9 ", DeviceId(3)));
  EXPECT_EQ(r.value("profileId", ""), s.uid);
  EXPECT_NE(r.value("sessionSecret", ""), s.secret);
}

// Walks one account through a single chain of steps: conflict, restore, new login on the same
// device, logout, then login on the other device. Each step relies on the session left by the one
// before, so they cannot be reordered.
TEST_F(AccountsTest, OneDeviceHoldsTheSessionUntilItLogsOut) {
  Session s = Register("صيدلية الكوفة", "07701234567", "النجف", 1);
  json from_b{
      {"role", "pharmacist"}, {"name", "صيدلية الكوفة"}, {"accountCode", s.code}, {"deviceId", DeviceId(2)}};

  CallOutcome conflict = Call("loginWithAccountCode", from_b);
  EXPECT_STATUS(conflict, "FAILED_PRECONDITION");
  // FAILED_PRECONDITION is also the status for a missing consent at registration, so the reason is
  // what identifies a conflict.
  EXPECT_EQ(conflict.error.details.value("reason", ""), "device-conflict");
  // The holder is undisturbed: its secret still restores.
  json restored =
      Ok("restoreDeviceSession",
         {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}, {"sessionSecret", s.secret}});

  // Logging in again on the same device is allowed and starts a fresh session.
  json again = Ok(
      "loginWithAccountCode",
      {{"role", "pharmacist"}, {"name", "صيدلية الكوفة"}, {"accountCode", s.code}, {"deviceId", s.device}});
  // This secret came from the restore above and was live until the new login replaced it. The
  // refusal shows that a login, like a restore, ends the previous secret.
  EXPECT_STATUS(Call("restoreDeviceSession", {{"role", "pharmacist"},
                                              {"profileId", s.uid},
                                              {"deviceId", s.device},
                                              {"sessionSecret", restored.value("sessionSecret", "")}}),
                "UNAUTHENTICATED");

  // Only this device may end its own session.
  EXPECT_STATUS(
      Call("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}},
           Caller(s.uid, DeviceId(2))),
      "PERMISSION_DENIED");
  // With no caller the refusal is UNAUTHENTICATED. The call before it had a caller, but one on
  // another device, hence PERMISSION_DENIED there.
  EXPECT_STATUS(
      Call("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}),
      "UNAUTHENTICATED");
  // Goes on duty first, since a new profile is off duty and the check after the logout would
  // otherwise prove nothing. The original caller still works although the session secret has
  // changed twice since registration.
  Ok("setPharmacistDeviceDutyStatus", {{"profileId", s.uid}, {"isOnDuty", true}}, s.caller);
  json out = Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}},
                s.caller);
  EXPECT_EQ(out.value("success", false), true);
  // The whole list is compared, so the logout has to revoke this account's tokens exactly once.
  // The repeated logout comes later and is outside this check.
  EXPECT_EQ(tokens_->revoked, std::vector<std::string>{s.uid});
  EXPECT_EQ(ToJson(*Get("pharmacists/" + s.uid))["is_on_duty"], false);

  // The old device's tokens no longer work for anything, its secret no longer restores.
  EXPECT_STATUS(Call("getPharmacistDeviceDutyStatus", json::object(), s.caller), "UNAUTHENTICATED");
  // This is the newest secret, live until the logout, so its refusal is due to the logout and not
  // to rotation.
  EXPECT_STATUS(Call("restoreDeviceSession", {{"role", "pharmacist"},
                                              {"profileId", s.uid},
                                              {"deviceId", s.device},
                                              {"sessionSecret", again.value("sessionSecret", "")}}),
                "UNAUTHENTICATED");
  // A repeated logout is still confirmed.
  EXPECT_TRUE(Call("logoutDeviceSession",
                   {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller)
                  .ok);

  // Now the other device gets in, and its tokens work.
  json b = Ok("loginWithAccountCode", from_b);
  EXPECT_EQ(b.value("profileId", ""), s.uid);
  EXPECT_EQ(tokens_->minted.back().second.value("device_id", ""), DeviceId(2));
  EXPECT_TRUE(Call("getPharmacistDeviceDutyStatus", json::object(), Caller(s.uid, DeviceId(2))).ok);
}

TEST_F(AccountsTest, RestoreRotatesTheSecret) {
  Session s = Register("صيدلية بابل", "07701234567", "بابل");
  // An empty device stands for the session's own device, so a call that gives just a secret tests
  // the secret alone.
  auto restore = [&](const std::string& secret, const std::string& device = "") {
    return Call("restoreDeviceSession", {{"role", "pharmacist"},
                                         {"profileId", s.uid},
                                         {"deviceId", device.empty() ? s.device : device},
                                         {"sessionSecret", secret}});
  };
  CallOutcome first = restore(s.secret);
  ASSERT_TRUE(first.ok) << first.error.message;
  std::string second_secret = first.result.value("sessionSecret", "");
  EXPECT_NE(second_secret, s.secret);
  EXPECT_EQ(first.result.value("profileId", ""), s.uid);
  EXPECT_FALSE(first.result.value("customToken", "").empty());
  // Each secret restores once.
  EXPECT_STATUS(restore(s.secret), "UNAUTHENTICATED");
  // The replay of the first secret was refused just before this, and the second still restores: a
  // stale secret does not end the session that replaced it.
  CallOutcome second = restore(second_secret);
  ASSERT_TRUE(second.ok);
  EXPECT_NE(second.result.value("sessionSecret", ""), second_secret);
  // Another device with the live secret is refused too.
  EXPECT_STATUS(restore(second.result.value("sessionSecret", ""), DeviceId(9)), "UNAUTHENTICATED");
}

// Separates three kinds of refusal: no such profile, a failed proof, and a malformed request. The
// stopped account is tried with its own device and secret, so only its state can be the cause.
TEST_F(AccountsTest, RestoreRefusalsAreThoseTheClientTreatsAsAnEndedSession) {
  Session s = Register("صيدلية كربلاء", "07701234567", "كربلاء");
  Session stopped = Register("صيدلية ميسان", "07707654321", "ميسان", 4);
  Patch("pharmacists/" + stopped.uid, {{"account_status", "deleted"}});
  struct Case {
    const char* what;
    json data;
    const char* status;
  };
  auto req = [](std::string role, std::string uid, std::string device, std::string secret) {
    return json{{"role", role}, {"profileId", uid}, {"deviceId", device}, {"sessionSecret", secret}};
  };
  // A blank secret is malformed, while 64 letters "a" are a well-formed wrong guess, hence the
  // different statuses. The patient role is known to this call and finds nothing, but "admin" is
  // no role at all. A slash in the profile id would add a level to the document path.
  const std::vector<Case> cases = {
      {"unknown profile", req("pharmacist", "nobody", s.device, s.secret), "NOT_FOUND"},
      {"patient role", req("patient", s.uid, s.device, s.secret), "NOT_FOUND"},
      {"wrong secret", req("pharmacist", s.uid, s.device, std::string(64, 'a')), "UNAUTHENTICATED"},
      {"deleted account", req("pharmacist", stopped.uid, stopped.device, stopped.secret),
       "PERMISSION_DENIED"},
      {"empty secret", req("pharmacist", s.uid, s.device, " "), "INVALID_ARGUMENT"},
      {"profile id with a slash", req("pharmacist", "a/b", s.device, s.secret), "INVALID_ARGUMENT"},
      {"unknown role", req("admin", s.uid, s.device, s.secret), "INVALID_ARGUMENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STATUS(Call("restoreDeviceSession", c.data), c.status);
  }
  // None of them cost the holder its session.
  EXPECT_TRUE(Call("restoreDeviceSession", req("pharmacist", s.uid, s.device, s.secret)).ok);
}

TEST_F(AccountsTest, FailedLoginsAndRestoresAreRateLimited) {
  Session s = Register("صيدلية ديالى", "07701234567", "ديالى");
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);
  // The address defaults to one fixed value, so repeated calls count against the same account name
  // and the same address; a second argument changes the address alone.
  auto login = [&](const std::string& code, const std::string& peer = "10.1.1.1") {
    return Call(
        "loginWithAccountCode",
        {{"role", "pharmacist"}, {"name", "صيدلية ديالى"}, {"accountCode", code}, {"deviceId", s.device}},
        CallerIdentity{"", "", "", "", peer});
  };
  // Makes exactly as many failures as the account limit allows. These are still answered
  // UNAUTHENTICATED; the refusal for the limit starts with the next call, whatever its code.
  for (int i = 0; i < options_.max_login_failures_per_account; ++i)
    EXPECT_STATUS(login("wrong-code-" + std::to_string(i)), "UNAUTHENTICATED");
  // Locked for this account name, from any address, even with the right code.
  EXPECT_STATUS(login(s.code), "RESOURCE_EXHAUSTED");
  EXPECT_STATUS(login(s.code, "10.9.9.9"), "RESOURCE_EXHAUSTED");
  clock_ += options_.failure_window + std::chrono::seconds(1);
  json r = login(s.code).result;
  EXPECT_EQ(r.value("profileId", ""), s.uid);
  std::string secret = r.value("sessionSecret", "");

  // Guesses sent with another device's identifier do not lock this device out.
  for (int i = 0; i < options_.max_login_failures_per_account; ++i)
    EXPECT_STATUS(Call("restoreDeviceSession",
                       {{"role", "pharmacist"},
                        {"profileId", s.uid},
                        {"deviceId", DeviceId(99)},
                        {"sessionSecret", "guess" + std::to_string(i)}},
                       CallerIdentity{"", "", "", "", "10.3.3." + std::to_string(i)}),
                  "UNAUTHENTICATED");
  // Succeeds although the limit's worth of guesses was just made for the same profile, because
  // those named another device. They also came from differing addresses, which keeps the
  // per-address limit out of the result.
  json fresh =
      Ok("restoreDeviceSession",
         {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}, {"sessionSecret", secret}});
  // The restore replaced the secret, so the new one is kept. The last call has to carry a live
  // secret for its refusal to be due to the limit and not to a stale value.
  secret = fresh.value("sessionSecret", "");

  // Guessing this device's session secret is limited the same way as codes.
  for (int i = 0; i < options_.max_login_failures_per_account; ++i)
    EXPECT_STATUS(Call("restoreDeviceSession", {{"role", "pharmacist"},
                                                {"profileId", s.uid},
                                                {"deviceId", s.device},
                                                {"sessionSecret", "guess" + std::to_string(i)}}),
                  "UNAUTHENTICATED");
  EXPECT_STATUS(
      Call("restoreDeviceSession",
           {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}, {"sessionSecret", secret}}),
      "RESOURCE_EXHAUSTED");
}

// Uses a new name in each attempt, so no name gathers more than one failure and the address count
// alone grows. Four failures reach the limit of 4, and the fifth attempt is refused under yet
// another name. No account exists here, so unknown names count as failures too.
TEST_F(AccountsTest, FailuresFromOneAddressAreLimitedAcrossAccountNames) {
  options_.max_login_failures_per_peer = 4;
  StopServer();
  StartServer();
  for (int i = 0; i < 4; ++i)
    EXPECT_STATUS(Call("loginWithAccountCode",
                       {{"role", "pharmacist"},
                        {"name", "name-" + std::to_string(i)},
                        {"accountCode", "x-code-123"},
                        {"deviceId", DeviceId(1)}},
                       CallerIdentity{"", "", "", "", "10.2.2.2"}),
                  "UNAUTHENTICATED");
  EXPECT_STATUS(Call("loginWithAccountCode",
                     {{"role", "pharmacist"},
                      {"name", "name-9"},
                      {"accountCode", "x-code-123"},
                      {"deviceId", DeviceId(1)}},
                     CallerIdentity{"", "", "", "", "10.2.2.2"}),
                "RESOURCE_EXHAUSTED");
}

TEST_F(AccountsTest, DutyStateIsKeptPerDevice) {
  Session s = Register("صيدلية الموصل", "07701234567", "نينوى");
  json before = Ok("getPharmacistDeviceDutyStatus", json::object(), s.caller);
  // The default is true, so an answer without the field fails instead of passing as off duty.
  EXPECT_EQ(before.value("deviceIsOnDuty", true), false);

  json set = Ok("setPharmacistDeviceDutyStatus", {{"profileId", s.uid}, {"isOnDuty", true}}, s.caller);
  EXPECT_EQ(set.value("success", false), true);
  EXPECT_EQ(set.value("pharmacyIsOnDuty", false), true);
  json after = Ok("getPharmacistDeviceDutyStatus", json::object(), s.caller);
  EXPECT_EQ(after.value("deviceIsOnDuty", false), true);
  EXPECT_EQ(ToJson(*Get("pharmacists/" + s.uid))["is_on_duty"], true);

  // After a logout the next device starts off duty.
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);
  Ok("loginWithAccountCode",
     {{"role", "pharmacist"}, {"name", "صيدلية الموصل"}, {"accountCode", s.code}, {"deviceId", DeviceId(7)}});
  // The previous holder was on duty when it logged out. The new device has its own state and does
  // not take that over.
  EXPECT_EQ(Ok("getPharmacistDeviceDutyStatus", json::object(), Caller(s.uid, DeviceId(7)))
                .value("deviceIsOnDuty", true),
            false);

  struct Case {
    const char* what;
    json data;
    CallerIdentity caller;
    const char* status;
  };
  Session other = Register("صيدلية أربيل", "07707654321", "أربيل", 8);
  // The identity of the present session holder. Rows that use it are refused for the request
  // itself, not for the sign-in.
  CallerIdentity now = Caller(s.uid, DeviceId(7));
  // A missing sign-in and a logged-out device are both UNAUTHENTICATED. A caller who is signed in
  // but has the wrong role or names another profile gets PERMISSION_DENIED.
  const std::vector<Case> cases = {
      {"no sign-in", {{"profileId", s.uid}, {"isOnDuty", true}}, CallerIdentity{}, "UNAUTHENTICATED"},
      {"another pharmacy's profile",
       {{"profileId", other.uid}, {"isOnDuty", true}},
       now,
       "PERMISSION_DENIED"},
      {"duty as text", {{"profileId", s.uid}, {"isOnDuty", "yes"}}, now, "INVALID_ARGUMENT"},
      {"patient token",
       {{"profileId", s.uid}, {"isOnDuty", true}},
       Caller(s.uid, DeviceId(7), "patient"),
       "PERMISSION_DENIED"},
      {"logged-out device", {{"profileId", s.uid}, {"isOnDuty", true}}, s.caller, "UNAUTHENTICATED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STATUS(Call("setPharmacistDeviceDutyStatus", c.data, c.caller), c.status);
  }
  EXPECT_EQ(ToJson(*Get("pharmacists/" + other.uid))["is_on_duty"], false);
}

TEST_F(AccountsTest, PushDeviceIsRegisteredForTheCallingDeviceOnly) {
  Session s = Register("صيدلية كركوك", "07701234567", "كركوك");
  Ok("registerPharmacistPushDevice", {{"deviceId", s.device}, {"token", "push-token-1"}}, s.caller);
  json account = ToJson(*Get("pharmacist_accounts/" + s.uid));
  // Tokens are stored under the device's identifier in the private account record, not in the
  // readable profile.
  EXPECT_EQ(account["push_tokens"][s.device]["token"], "push-token-1");
  EXPECT_STATUS(Call("registerPharmacistPushDevice", {{"deviceId", DeviceId(3)}, {"token", "t"}}, s.caller),
                "PERMISSION_DENIED");
  EXPECT_STATUS(Call("registerPharmacistPushDevice", {{"deviceId", s.device}, {"token", ""}}, s.caller),
                "INVALID_ARGUMENT");
  EXPECT_STATUS(Call("registerPharmacistPushDevice", {{"deviceId", s.device}, {"token", "t"}}),
                "UNAUTHENTICATED");
}

// The new phone is stored trimmed but otherwise as typed, while uniqueness is judged on the
// normalised number. That is why the profile keeps "+964 770 333 3333" and a later check for
// 07703333333 still finds it.
TEST_F(AccountsTest, PhoneChangeKeepsPhonesUnique) {
  Session a = Register("صيدلية أ", "07701111111");
  Session b = Register("صيدلية ب", "07702222222", "بغداد", 2);
  json r = Ok("updatePharmacistPhone", {{"profileId", a.uid}, {"newPhone", " +964 770 333 3333 "}}, a.caller);
  EXPECT_EQ(r.value("success", false), true);
  EXPECT_EQ(r.value("phone", ""), "+964 770 333 3333");
  EXPECT_EQ(ToJson(*Get("pharmacists/" + a.uid))["pharmacist_phone"], "+964 770 333 3333");

  struct Case {
    const char* what;
    json data;
    const char* status;
  };
  // Digits are counted, not characters: "12-34-56" is 8 characters long but has 6 digits. "0770
  // 222 2222" is the second account's number with spaces added.
  const std::vector<Case> cases = {
      {"number of another account", {{"profileId", a.uid}, {"newPhone", "0770 222 2222"}}, "ALREADY_EXISTS"},
      {"too few digits", {{"profileId", a.uid}, {"newPhone", "12-34-56"}}, "INVALID_ARGUMENT"},
      {"not a text", {{"profileId", a.uid}, {"newPhone", 7701234567}}, "INVALID_ARGUMENT"},
      {"another profile", {{"profileId", b.uid}, {"newPhone", "07709999999"}}, "PERMISSION_DENIED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STATUS(Call("updatePharmacistPhone", c.data, a.caller), c.status);
  }
  EXPECT_EQ(ToJson(*Get("pharmacists/" + b.uid))["pharmacist_phone"], "07702222222");
  // The old number is free again, the new one is taken.
  EXPECT_EQ(Ok("checkExistingIdentity", {{"role", "pharmacist"},
                                         {"profile",
                                          {{"pharmacyName", "x"},
                                           {"phone", "07701111111"},
                                           {"pharmacistName", ""},
                                           {"detailedAddress", ""}}}})
                .value("exists", true),
            false);
  // The name matches no account, so the hit has to come from the phone, which the change must have
  // moved to the new number.
  EXPECT_EQ(Ok("checkExistingIdentity", {{"role", "pharmacist"},
                                         {"profile",
                                          {{"pharmacyName", "x"},
                                           {"phone", "07703333333"},
                                           {"pharmacistName", ""},
                                           {"detailedAddress", ""}}}})
                .value("exists", false),
            true);
}

// Repeating the present code is refused as ALREADY_EXISTS, and an 8-character code as
// INVALID_ARGUMENT, as at registration. The change does not end the session: the same caller logs
// out afterwards.
TEST_F(AccountsTest, AccountCodeChangeReplacesTheCode) {
  Session s = Register("صيدلية الحلة", "07701234567", "بابل");
  EXPECT_STATUS(
      Call("updatePharmacistAccountCode", {{"profileId", s.uid}, {"newAccountCode", s.code}}, s.caller),
      "ALREADY_EXISTS");
  EXPECT_STATUS(
      Call("updatePharmacistAccountCode", {{"profileId", s.uid}, {"newAccountCode", "12345678"}}, s.caller),
      "INVALID_ARGUMENT");
  EXPECT_STATUS(Call("updatePharmacistAccountCode",
                     {{"profileId", "other"}, {"newAccountCode", "new-code-123"}}, s.caller),
                "PERMISSION_DENIED");
  json r = Ok("updatePharmacistAccountCode", {{"profileId", s.uid}, {"newAccountCode", " new-code-123 "}},
              s.caller);
  EXPECT_EQ(r.value("success", false), true);
  // The private record must not hold the new code in readable form, just as at registration.
  EXPECT_EQ(Get("pharmacist_accounts/" + s.uid)->DebugString().find("new-code-123"), std::string::npos);

  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);
  auto login = [&](const std::string& code) {
    return Call(
        "loginWithAccountCode",
        {{"role", "pharmacist"}, {"name", "صيدلية الحلة"}, {"accountCode", code}, {"deviceId", s.device}});
  };
  EXPECT_STATUS(login(s.code), "UNAUTHENTICATED");
  // The code was sent with spaces around it and is accepted here without them, so it was trimmed
  // before it was hashed.
  EXPECT_TRUE(login("new-code-123").ok);
}

// Runs every listed call against each of the three ways an account can be stopped and expects the
// same refusal. The sign-in is the valid one from registration, so the account's state is the
// cause.
TEST_F(AccountsTest, SuspendedOrDeletedAccountsAreRefusedEverywhere) {
  struct Stop {
    const char* what;
    json fields;
  };
  const std::vector<Stop> stops = {
      {"is_active false", {{"is_active", false}}},
      {"suspended", {{"account_status", "suspended"}}},
      {"deleted", {{"account_status", "deleted"}}},
  };
  // "$uid" and "$device" are placeholders, since the accounts are made later, inside the loop.
  // Logout is not in this list; the login test calls it on an account that is already stopped.
  const std::vector<std::pair<std::string, json>> calls = {
      {"getPharmacistDeviceDutyStatus", json::object()},
      {"setPharmacistDeviceDutyStatus", {{"profileId", "$uid"}, {"isOnDuty", true}}},
      {"registerPharmacistPushDevice", {{"deviceId", "$device"}, {"token", "t"}}},
      {"respondToOrderSecure",
       {{"orderId", "o1"}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}, {"note", ""}}},
      {"withdrawPharmacyResponseSecure", {{"orderId", "o1"}}},
      {"uploadPharmacyImageSecure", {{"contentType", "image/jpeg"}, {"imageBase64", Base64(JpegBytes(100))}}},
      {"syncOpenResponsePharmacyImage", {{"imageUrl", ""}}},
      {"getPrescriptionAccessUrl", {{"orderId", "o1"}, {"purpose", "view"}}},
      {"acceptPharmacyConsultation", {{"consultationId", "c1"}}},
      {"sendPharmacyConsultationMessage", {{"consultationId", "c1"}, {"text", "hi"}}},
      {"endPharmacyConsultation", {{"consultationId", "c1"}}},
      {"updatePharmacistPhone", {{"profileId", "$uid"}, {"newPhone", "07709999999"}}},
      {"updatePharmacistAccountCode", {{"profileId", "$uid"}, {"newAccountCode", "another-code-1"}}},
  };
  int n = 0;
  for (const auto& stop : stops) {
    // n keeps name, phone and device distinct between rounds, as an identity can be registered
    // once: round 0 uses 07700000000 and device 10, round 2 uses 07700000002 and device 12.
    Session s =
        Register("صيدلية رقم " + std::to_string(n), "0770000000" + std::to_string(n), "بغداد", 10 + n);
    ++n;
    // The order is written again in each round, pending and in the pharmacy's own governorate, so
    // that neither its state nor its area gives another reason for a refusal.
    Put("orders/o1", {{"order_id", "o1"},
                      {"status", "pending"},
                      {"opaque_order_id", true},
                      {"order_governorate", "بغداد"},
                      {"prescription_path", "prescriptions/p/o1.jpg"}});
    Put("consultations/c1", {{"status", "pending"}, {"patient_governorate", "بغداد"}, {"question", "q"}});
    Patch("pharmacists/" + s.uid, stop.fields);
    // Takes a copy of the pair, so filling in the placeholders leaves the list unchanged for the
    // next account. Without the copy, later rounds would send the first account's uid and device.
    for (auto [name, data] : calls) {
      SCOPED_TRACE(std::string(stop.what) + ": " + name);
      for (auto& [k, v] : data.items()) {
        if (v == "$uid") v = s.uid;
        if (v == "$device") v = s.device;
      }
      CallOutcome o = Call(name, data, s.caller);
      EXPECT_STATUS(o, "PERMISSION_DENIED");
      if (!o.ok) {
        // PERMISSION_DENIED is also the answer for a wrong device or another profile, so the
        // reason is needed to show that the account's state was the cause.
        EXPECT_EQ(o.error.details.value("reason", ""), "account-suspended");
      }
    }
    // A response would be stored under the order with the pharmacy's uid as its key, so its
    // absence shows that the refused reply wrote nothing. The consultation is checked in the same
    // way by its unchanged status.
    EXPECT_FALSE(Get("orders/o1/responses/" + s.uid).has_value());
    EXPECT_EQ(ToJson(*Get("consultations/c1"))["status"], "pending");
  }
  // Checked once after the three rounds: none of the refused image uploads may have stored an
  // object.
  EXPECT_TRUE(objects_->objects.empty());
}

}  // namespace
}  // namespace fntest
