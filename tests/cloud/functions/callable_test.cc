// The callable protocol around the functions, and what survives a restart of the server.
#include <algorithm>

#include "support.h"

namespace fntest {
namespace {

using vantor::cloud::functions::FunctionsService;

// Exercises the callable service in two ways: the fixture's Call and Ok helpers give an outcome
// per function, while HandleCallable takes a raw body and gives an HTTP status with a JSON
// envelope. The first three tests cover the set of served names, the envelope of results and
// errors, and the reason sent with a conflict. The last one builds up an account, a session, a
// duty state and an order response, then stops and starts the server twice and reads them back.
// Its steps depend on their order: the logout before the second restart is what lets another
// device sign in afterwards.
class CallableTest : public FunctionsTest {};

TEST_F(CallableTest, EveryFunctionOfTheClientIsServed) {
  std::vector<std::string> expected = {"registerAccount",
                                       "checkExistingIdentity",
                                       "loginWithAccountCode",
                                       "restoreDeviceSession",
                                       "logoutDeviceSession",
                                       "registerPharmacistPushDevice",
                                       "getPharmacistDeviceDutyStatus",
                                       "setPharmacistDeviceDutyStatus",
                                       "respondToOrderSecure",
                                       "withdrawPharmacyResponseSecure",
                                       "uploadPharmacyImageSecure",
                                       "syncOpenResponsePharmacyImage",
                                       "getPrescriptionAccessUrl",
                                       "acceptPharmacyConsultation",
                                       "sendPharmacyConsultationMessage",
                                       "sendPharmacyConsultationImage",
                                       "endPharmacyConsultation",
                                       "endPatientPharmacyConsultation",
                                       "getPharmacyConsultationImageAccessUrl",
                                       "updatePharmacistPhone",
                                       "updatePharmacistAccountCode"};
  std::vector<std::string> served = FunctionsService::FunctionNames();
  // Sorting both sides makes the order of the names irrelevant, but a missing, extra or doubled
  // name still fails. A function added to the service has to be added to the list above too.
  std::sort(expected.begin(), expected.end());
  std::sort(served.begin(), served.end());
  EXPECT_EQ(served, expected);
  // Every one of them answers a call with missing arguments with an error, not a crash.
  for (const auto& name : served) {
    SCOPED_TRACE(name);
    // The data is an array and nobody is signed in, yet the answer must be INVALID_ARGUMENT. So
    // the shape of the data is judged before the sign-in: getPharmacistDeviceDutyStatus answers
    // UNAUTHENTICATED in the next test, where the data is an empty object.
    CallOutcome o = Call(name, json::array(), CallerIdentity{});
    EXPECT_STATUS(o, "INVALID_ARGUMENT");
  }
}

TEST_F(CallableTest, TheProtocolWrapsResultsAndErrors) {
  struct Case {
    const char* what;
    std::string function;
    std::string body;
    int http;
    const char* status;  // empty: a result
  };
  // Bodies are passed as raw text so that unparsable input can be tested as well. The unknown
  // function gets a well-formed body, which leaves its name as the only cause of the 404.
  const std::vector<Case> cases = {
      {"not JSON", "checkExistingIdentity", "{data:", 400, "INVALID_ARGUMENT"},
      {"no data member", "checkExistingIdentity", "{}", 400, "INVALID_ARGUMENT"},
      {"data not an object", "checkExistingIdentity", R"({"data":[1]})", 400, "INVALID_ARGUMENT"},
      {"unknown function", "deleteEverything", R"({"data":{}})", 404, "NOT_FOUND"},
      {"needs sign-in", "getPharmacistDeviceDutyStatus", R"({"data":{}})", 401, "UNAUTHENTICATED"},
      {"a result", "checkExistingIdentity",
       R"({"data":{"role":"pharmacist","profile":{"pharmacyName":"x","phone":"","pharmacistName":"","detailedAddress":""}}})",
       200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = fn_->HandleCallable(c.function, c.body, CallerIdentity{});
    EXPECT_EQ(answer.http_status, c.http);
    // Looks at the first character, so "" selects the result branch; a null pointer in the table
    // would crash here.
    if (*c.status) {
      // ASSERT leaves the whole test at the first failure, so later rows are not run. It has to
      // precede the lookups below, which expect an error object.
      ASSERT_TRUE(answer.body.contains("error")) << answer.body.dump();
      EXPECT_EQ(answer.body["error"]["status"], c.status);
      EXPECT_TRUE(answer.body["error"]["message"].is_string());
      EXPECT_FALSE(answer.body.contains("result"));
    } else {
      ASSERT_TRUE(answer.body.contains("result")) << answer.body.dump();
      EXPECT_TRUE(answer.body["result"].is_object());
      // This test registers nobody, so no identity can match.
      EXPECT_EQ(answer.body["result"]["exists"], false);
    }
  }
}

TEST_F(CallableTest, AConflictCarriesTheReasonTheClientReads) {
  Session s = Register("صيدلية الكرخ", "07701234567");
  (void)s;
  json body{{"data",
             {{"role", "pharmacist"},
              {"name", "صيدلية الكرخ"},
              {"accountCode", "correct-horse-9"},
              {"deviceId", DeviceId(2)}}}};
  // The account is already held by the device that registered it, and the code is the right one,
  // so the second device is the only obstacle.
  auto answer = fn_->HandleCallable("loginWithAccountCode", body.dump(), CallerIdentity{});
  // FAILED_PRECONDITION shares HTTP 400 with INVALID_ARGUMENT, so the HTTP status alone cannot
  // tell a conflict from a bad request. The status and the reason in the details do.
  EXPECT_EQ(answer.http_status, 400);
  EXPECT_EQ(answer.body["error"]["status"], "FAILED_PRECONDITION");
  EXPECT_EQ(answer.body["error"]["details"]["reason"], "device-conflict");
}

TEST_F(CallableTest, ARestartOfTheServerKeepsAccountsSessionsAndState) {
  Session s = Register("صيدلية المنصور", "07701234567");
  Ok("setPharmacistDeviceDutyStatus", {{"profileId", s.uid}, {"isOnDuty", true}}, s.caller);
  Put("orders/o1",
      {{"order_id", "o1"}, {"status", "pending"}, {"opaque_order_id", true}, {"order_governorate", "بغداد"}});
  Ok("respondToOrderSecure",
     {{"orderId", "o1"}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}, {"note", "متوفر"}}, s.caller);
  // Changing the code must not end the session: the same secret and caller are used again after
  // the restart.
  Ok("updatePharmacistAccountCode", {{"profileId", s.uid}, {"newAccountCode", "after-restart-1"}}, s.caller);

  // The test keeps its own copy of the session in s, so everything the server knows about it below
  // must come from what it stored.
  StopServer();
  StartServer();

  // The session secret issued before the restart still restores (and rotates).
  json restored =
      Ok("restoreDeviceSession",
         {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}, {"sessionSecret", s.secret}});
  EXPECT_EQ(restored.value("profileId", ""), s.uid);
  // The fallback is false, so a lost duty state or a missing member both fail the comparison with
  // true.
  EXPECT_EQ(Ok("getPharmacistDeviceDutyStatus", json::object(), s.caller).value("deviceIsOnDuty", false),
            true);
  EXPECT_EQ(ToJson(*Get("orders/o1"))["responded_pharmacy_ids"], json::array({s.uid}));
  EXPECT_TRUE(Get("orders/o1/responses/" + s.uid).has_value());
  // The one-device rule and the changed code hold after the restart.
  CallOutcome other = Call("loginWithAccountCode", {{"role", "pharmacist"},
                                                    {"name", "صيدلية المنصور"},
                                                    {"accountCode", "after-restart-1"},
                                                    {"deviceId", DeviceId(2)}});
  // The new code is used here, so the refusal is about the device and not about the credentials.
  // The logout that follows frees the account for device 2.
  EXPECT_EQ(other.error.details.value("reason", ""), "device-conflict");
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);

  StopServer();
  StartServer();
  // No device holds the account any more, so the old code is the only reason left for a refusal.
  // UNAUTHENTICATED instead of a conflict also shows that the logout outlived the restart.
  EXPECT_STATUS(Call("loginWithAccountCode", {{"role", "pharmacist"},
                                              {"name", "صيدلية المنصور"},
                                              {"accountCode", "correct-horse-9"},
                                              {"deviceId", DeviceId(2)}}),
                "UNAUTHENTICATED");
  // Same name and device as the refused call above; only the code differs. The registration after
  // it brings another phone number and a third device, so neither of those can be what collides.
  EXPECT_TRUE(Call("loginWithAccountCode", {{"role", "pharmacist"},
                                            {"name", "صيدلية المنصور"},
                                            {"accountCode", "after-restart-1"},
                                            {"deviceId", DeviceId(2)}})
                  .ok);
  // The identity is still taken.
  EXPECT_STATUS(
      Call("registerAccount", {{"role", "pharmacist"},
                               {"profile", Profile("صيدلية المنصور", "07801234567", "بغداد", DeviceId(3))}}),
      "ALREADY_EXISTS");
}

}  // namespace
}  // namespace fntest
