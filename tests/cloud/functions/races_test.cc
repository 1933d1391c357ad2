// Calls that race: the one-device rule, single-use session secrets, one pharmacy per
// consultation and unique identities hold when the calls arrive at the same moment.
#include <atomic>
#include <functional>
#include <thread>

#include "support.h"

namespace fntest {
namespace {

class RacesTest : public FunctionsTest {
 protected:
  // Runs `call(i)` on `n` threads released together; returns how many succeeded.
  int Race(int n, const std::function<CallOutcome(int)>& call, std::vector<CallOutcome>* outcomes = nullptr) {
    std::atomic<bool> go{false};
    std::vector<CallOutcome> results(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        results[i] = call(i);
      });
    go = true;
    for (auto& t : threads) t.join();
    int ok = 0;
    for (const auto& r : results) ok += r.ok;
    if (outcomes) *outcomes = results;
    return ok;
  }
  static constexpr int kThreads = 8;
};

TEST_F(RacesTest, OfDevicesLoggingInAtOnceOneGetsTheSession) {
  Session s = Register("صيدلية السباق", "07701234567");
  Ok("logoutDeviceSession", {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}}, s.caller);
  std::vector<CallOutcome> outcomes;
  int ok = Race(
      kThreads,
      [&](int i) {
        return Call("loginWithAccountCode", {{"role", "pharmacist"},
                                             {"name", "صيدلية السباق"},
                                             {"accountCode", s.code},
                                             {"deviceId", DeviceId(100 + i)}});
      },
      &outcomes);
  EXPECT_EQ(ok, 1);
  for (const auto& o : outcomes) {
    // Attempts count before their code is checked: more at once than the limit allows are
    // refused as too many; the others meet the device that won.
    if (!o.ok && o.error.status != "RESOURCE_EXHAUSTED") {
      EXPECT_EQ(o.error.details.value("reason", ""), "device-conflict")
          << o.error.status << " " << o.error.message;
    }
  }
}

TEST_F(RacesTest, ASessionSecretRestoresOnceEvenWhenSentTwiceAtOnce) {
  Session s = Register("صيدلية السر", "07701234567");
  int ok = Race(kThreads, [&](int) {
    return Call(
        "restoreDeviceSession",
        {{"role", "pharmacist"}, {"profileId", s.uid}, {"deviceId", s.device}, {"sessionSecret", s.secret}});
  });
  EXPECT_EQ(ok, 1);
}

TEST_F(RacesTest, OnePharmacyAcceptsAConsultation) {
  std::vector<Session> pharmacies;
  for (int i = 0; i < kThreads; ++i)
    pharmacies.push_back(
        Register("صيدلية " + std::to_string(i), "077000000" + std::to_string(10 + i), "بغداد", 200 + i));
  Put("consultations/c1", {{"status", "pending"}, {"patient_governorate", "بغداد"}, {"question", "q"}});
  int ok = Race(kThreads, [&](int i) {
    return Call("acceptPharmacyConsultation", {{"consultationId", "c1"}}, pharmacies[i].caller);
  });
  EXPECT_EQ(ok, 1);
  json c = ToJson(*Get("consultations/c1"));
  EXPECT_EQ(c["status"], "accepted");
  int owners = 0;
  for (const auto& p : pharmacies) owners += c["pharmacy_id"] == p.uid;
  EXPECT_EQ(owners, 1);
}

TEST_F(RacesTest, AnIdentityRegistersOnceEvenAtOnce) {
  int ok = Race(kThreads, [&](int i) {
    return Call(
        "registerAccount",
        {{"role", "pharmacist"},
         {"profile", Profile("صيدلية واحدة", "0770555000" + std::to_string(i), "بغداد", DeviceId(300 + i))}});
  });
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Count("pharmacists"), 1u);
  EXPECT_EQ(Count("pharmacist_accounts"), 1u);
}

TEST_F(RacesTest, RepliesFromManyPharmaciesAreAllRecorded) {
  std::vector<Session> pharmacies;
  for (int i = 0; i < kThreads; ++i)
    pharmacies.push_back(
        Register("صيدلية رد " + std::to_string(i), "077100000" + std::to_string(10 + i), "بغداد", 400 + i));
  Put("orders/o1",
      {{"order_id", "o1"}, {"status", "pending"}, {"opaque_order_id", true}, {"order_governorate", "بغداد"}});
  int ok = Race(kThreads, [&](int i) {
    return Call("respondToOrderSecure",
                {{"orderId", "o1"}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}, {"note", ""}},
                pharmacies[i].caller);
  });
  EXPECT_EQ(ok, kThreads);
  EXPECT_EQ(ToJson(*Get("orders/o1"))["responded_pharmacy_ids"].size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace fntest
