// The consultations list against the local cloud: what each tab lists on and off duty, two
// pharmacies accepting one consultation at the same moment, an accept that never reached the
// server, and clearing finished consultations from this device's list.
#include <gtest/gtest.h>

#include <memory>

#include "core/functions/function_transport.h"
#include "core/session/store_keys.h"
#include "desk/consultations/pharmacist_consultations_screen_state.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;
using Content = PharmacistConsultationsScreenState::Content;

const QString kBaghdad = QStringLiteral("بغداد");
const QString kTakenText = QStringLiteral("تم قبول هذه الاستشارة من صيدلية أخرى.");

// A pharmacy signed in on a device of its own, with the screen's kit.
struct Desk {
  Desk(testing::TestCloud& cloud, const QString& name, const QString& phone,
       const QString& governorate = kBaghdad)
      : device(cloud) {
    testing::TestCloud::PharmacySeed seed{name, phone};
    seed.governorate = governorate;
    pharmacy = cloud.registerPharmacy(device, seed);
    device.signIn(pharmacy.customToken);
    kit = std::make_unique<Kit>(device.services());
  }

  // The screen as the dashboard opens it.
  std::unique_ptr<PharmacistConsultationsScreenState> open(bool onDuty,
                                                           std::optional<QString> governorate = {}) {
    auto screen = std::make_unique<PharmacistConsultationsScreenState>();
    screen->setPharmacistId(pharmacy.pharmacistId);
    screen->setProfile({{"pharmacy_governorate", governorate.value_or(" " + pharmacy.governorate + " ")}});
    screen->setOnDuty(onDuty);
    device.makeCurrent();
    screen->attach(*kit);
    return screen;
  }

  testing::TestDevice device;
  testing::TestCloud::Pharmacy pharmacy;
  std::unique_ptr<Kit> kit;
};

class ConsultationsScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = std::make_unique<testing::TestCloud>();
    patient_ = cloud_->tool().CreatePatient(
        {"مريض الاختبار", "07801234567", kBaghdad.toStdString(), "حي الجامعة", "", std::nullopt, ""});
  }

  QString consult(const char* question) {
    return QString::fromStdString(cloud_->tool().OpenConsultation(patient_, question));
  }
  void acceptAs(const Desk& desk, const QString& id) {
    cloud_->call("acceptPharmacyConsultation", {{"consultationId", id.toStdString()}}, desk.pharmacy);
  }
  std::string field(const QString& id, const char* name) {
    const auto document = cloud_->document("consultations/" + id.toStdString());
    return document ? document->value(name, std::string()) : std::string();
  }

  std::unique_ptr<testing::TestCloud> cloud_;
  std::string patient_;
};

TEST_F(ConsultationsScreen, TheAvailableTabListsTheGovernoratesOpenQuestionsOnlyOnDuty) {
  Desk desk(*cloud_, QStringLiteral("صيدلية النور"), QStringLiteral("07701234567"));
  const QString waiting = consult("هل يمكن أخذ الباراسيتامول مع المضاد الحيوي؟");
  const std::string elsewhere = cloud_->tool().CreatePatient(
      {"مريض آخر", "07801234999", "البصرة", "حي الجمهورية", "", std::nullopt, ""});
  cloud_->tool().OpenConsultation(elsewhere, "سؤال من محافظة أخرى");

  struct Case {
    const char* name;
    bool onDuty;
    std::optional<QString> governorate;
    Content available;
    int listed;
  };
  const Case cases[] = {
      {"on duty", true, std::nullopt, Content::List, 1},
      // Off duty the hint replaces the list, though a question waits.
      {"off duty", false, std::nullopt, Content::DutyHint, 0},
      // Without a governorate nothing is asked for, so nothing can fail either.
      {"no governorate", true, QStringLiteral("  "), Content::Empty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = desk.open(c.onDuty, c.governorate);
    ASSERT_TRUE(spinUntil([&] { return screen->ownContent() != Content::Loading; }));
    if (c.available == Content::List) {
      ASSERT_TRUE(spinUntil([&] { return screen->availableContent() == Content::List; }));
    }
    testing::spinFor(200ms);
    EXPECT_EQ(screen->availableContent(), c.available);
    EXPECT_EQ(screen->available()->rowCount(), c.listed);
    if (c.listed) {
      EXPECT_EQ(screen->available()->documentIds(), QStringList{waiting});
    }
    // The own tab does not depend on duty.
    EXPECT_EQ(screen->ownContent(), Content::Empty);
  }
}

TEST_F(ConsultationsScreen, OfTwoPharmaciesAcceptingAtOnceOneChatsAndTheOtherIsToldItIsTaken) {
  Desk first(*cloud_, QStringLiteral("صيدلية النور"), QStringLiteral("07701234567"));
  Desk second(*cloud_, QStringLiteral("صيدلية الشفاء"), QStringLiteral("07701234568"));
  const QString id = consult("ما الجرعة المناسبة لطفل عمره خمس سنوات؟");
  auto firstScreen = first.open(true);
  auto secondScreen = second.open(true);
  ASSERT_TRUE(spinUntil([&] {
    return firstScreen->available()->rowCount() == 1 && secondScreen->available()->rowCount() == 1;
  }));

  // Each call takes its own device's token as it starts; both are in flight together.
  first.device.makeCurrent();
  firstScreen->accept(id);
  second.device.makeCurrent();
  secondScreen->accept(id);

  auto opened = [](Desk& desk) {
    return desk.kit->navigation()->current() == QLatin1String("ConsultationChatScreen");
  };
  auto told = [](Desk& desk) { return desk.kit->messageBars()->showing(); };
  ASSERT_TRUE(spinUntil([&] { return (opened(first) || told(first)) && (opened(second) || told(second)); }));
  ASSERT_NE(opened(first), opened(second));
  Desk& winner = opened(first) ? first : second;
  Desk& loser = opened(first) ? second : first;

  EXPECT_EQ(field(id, "pharmacy_id"), winner.pharmacy.pharmacistId.toStdString());
  EXPECT_EQ(field(id, "status"), "accepted");
  const QVariantMap chat = winner.kit->navigation()->properties(winner.kit->navigation()->depth() - 1);
  EXPECT_EQ(chat.value("consultationId").toString(), id);
  EXPECT_EQ(chat.value("role").toString(), "pharmacist");
  EXPECT_EQ(chat.value("title").toString(), QStringLiteral("المحادثة الخاصة"));

  EXPECT_EQ(loser.kit->messageBars()->text(), kTakenText);
  EXPECT_EQ(loser.kit->messageBars()->kind(), MessageBars::Kind::Plain);
  EXPECT_EQ(loser.kit->navigation()->depth(), 0);
  EXPECT_FALSE(told(winner));

  // The accepted consultation leaves both open lists and enters the winner's own.
  auto& winnerScreen = opened(first) ? firstScreen : secondScreen;
  ASSERT_TRUE(spinUntil([&] {
    return firstScreen->available()->rowCount() == 0 && secondScreen->available()->rowCount() == 0 &&
           winnerScreen->own()->rowCount() == 1;
  }));
}

TEST_F(ConsultationsScreen, AnAcceptThatNeverReachedTheServerSaysSoAndCanBeTriedAgain) {
  Desk desk(*cloud_, QStringLiteral("صيدلية النور"), QStringLiteral("07701234567"));
  const QString id = consult("هل يتعارض هذا الدواء مع الضغط؟");
  auto screen = desk.open(true);
  ASSERT_TRUE(spinUntil([&] { return screen->available()->rowCount() == 1; }));

  const FunctionTransportSettings reachable = functionTransportSettings();
  FunctionTransportSettings nowhere = reachable;
  nowhere.baseUrl = QStringLiteral("http://127.0.0.1:1/vantor-local/me-central1");
  setFunctionTransportSettings(nowhere);
  screen->accept(id);
  auto* card = static_cast<ConsultationCard*>(screen->available()->item(0));
  EXPECT_TRUE(card->accepting());
  // Whether the call reached the server is not known: the consultation is read first, and the
  // failure is said once it shows the consultation still open.
  ASSERT_TRUE(spinUntil([&] {
    return desk.kit->messageBars()->text() ==
           QStringLiteral("تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة.");
  }));
  setFunctionTransportSettings(reachable);

  EXPECT_FALSE(card->accepting());
  EXPECT_EQ(desk.kit->navigation()->depth(), 0);
  EXPECT_EQ(field(id, "status"), "pending");

  screen->accept(id);
  ASSERT_TRUE(spinUntil([&] { return desk.kit->navigation()->depth() == 1; }));
  EXPECT_EQ(field(id, "status"), "accepted");
}

TEST_F(ConsultationsScreen, ClearingHidesOnlyFinishedConsultationsOnThisDeviceAndForgetsGoneOnes) {
  Desk desk(*cloud_, QStringLiteral("صيدلية النور"), QStringLiteral("07701234567"));
  const QString open = consult("سؤال ما زال مفتوحاً");
  const QString ended = consult("سؤال انتهى");
  const QString endedToo = consult("سؤال آخر انتهى");
  for (const QString& id : {open, ended, endedToo}) acceptAs(desk, id);
  cloud_->tool().EndConsultation(ended.toStdString(), patient_);
  cloud_->call("endPharmacyConsultation", {{"consultationId", endedToo.toStdString()}}, desk.pharmacy);
  // Left from a consultation that no longer exists.
  const QString key = keys::hiddenPharmacyConsultations(desk.pharmacy.pharmacistId);
  desk.device.store().setStringList(key, {QStringLiteral("gone"), endedToo});

  auto screen = desk.open(false);
  ASSERT_TRUE(spinUntil([&] { return screen->ownContent() == Content::List; }));
  // Hidden before: stays hidden.
  EXPECT_EQ(screen->own()->rowCount(), 2);
  for (int row = 0; row < screen->own()->rowCount(); ++row) {
    const auto* card = static_cast<ConsultationCard*>(screen->own()->item(row));
    const bool accepted = screen->own()->document(row).id() == open;
    EXPECT_EQ(card->accepted(), accepted);
    EXPECT_TRUE(card->opensChat());
    EXPECT_EQ(card->statusLabel(),
              accepted ? QStringLiteral("تم قبول الاستشارة") : QStringLiteral("تم إنهاء الاستشارة"));
  }

  screen->clearFinished();
  EXPECT_EQ(screen->own()->documentIds(), QStringList{open});
  EXPECT_EQ(desk.device.store().getStringList(key), QStringList({endedToo, ended}));

  // A finished chat still opens; it is the card that went, not the consultation.
  screen->openChat(open);
  EXPECT_EQ(desk.kit->navigation()->routeNames(), QStringList{"ConsultationChatScreen"});
  EXPECT_EQ(desk.kit->navigation()->properties(0).value("consultationId").toString(), open);

  // Clearing again with only an accepted one left changes nothing.
  screen->clearFinished();
  EXPECT_EQ(screen->own()->documentIds(), QStringList{open});
  EXPECT_EQ(desk.device.store().getStringList(key), QStringList({endedToo, ended}));

  // The next opening on this device finds them hidden from the start.
  screen.reset();
  auto again = desk.open(true);
  ASSERT_TRUE(spinUntil([&] { return again->ownContent() == Content::List; }));
  EXPECT_EQ(again->own()->documentIds(), QStringList{open});
  EXPECT_EQ(again->hiddenConsultationIds(), QStringList({endedToo, ended}));
}

// While the cloud is away both tabs keep what they list and the screen says it is not current;
// before, the stream dropping was not even noticed.
TEST_F(ConsultationsScreen, WhileTheCloudIsAwayTheListsSaySoAndKeepWhatTheyHad) {
  Desk desk(*cloud_, QStringLiteral("صيدلية النور"), QStringLiteral("07701234567"));
  const QString waiting = consult("هل يمكن أخذ الباراسيتامول مع المضاد الحيوي؟");
  const QString mine = consult("ما الجرعة المناسبة لطفل؟");
  acceptAs(desk, mine);
  auto screen = desk.open(true);
  ASSERT_TRUE(spinUntil(
      [&] { return screen->availableContent() == Content::List && screen->ownContent() == Content::List; }));
  EXPECT_FALSE(screen->stale());

  cloud_->stop();
  ASSERT_TRUE(spinUntil([&] { return screen->stale(); }));
  EXPECT_EQ(screen->availableContent(), Content::List);
  EXPECT_EQ(screen->available()->documentIds(), QStringList{waiting});
  EXPECT_EQ(screen->own()->documentIds(), QStringList{mine});

  cloud_->restart();
  ASSERT_TRUE(spinUntil([&] { return !screen->stale(); }));
  EXPECT_EQ(screen->available()->documentIds(), QStringList{waiting});
  EXPECT_EQ(screen->own()->documentIds(), QStringList{mine});
}

TEST(ConsultationStatus, LabelsAndFinishedStates) {
  struct Case {
    const char* status;
    const char* label;
    bool finished;
  };
  const Case cases[] = {
      {"pending", "بانتظار قبول صيدلية", false},
      {"accepted", "تم قبول الاستشارة", false},
      {"completed", "تم إنهاء الاستشارة", true},
      {"cancelled_by_patient", "تم إلغاء الاستشارة", true},
      // The order's spelling is not the consultation's.
      {"canceled_by_patient", "تم إلغاء الاستشارة", false},
      {"", "تم إلغاء الاستشارة", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(consultationStatusLabel(QString::fromUtf8(c.status)), QString::fromUtf8(c.label));
    EXPECT_EQ(isFinishedConsultation(QString::fromUtf8(c.status)), c.finished);
    ConsultationCard card(ConsultationDocument{"c1", QString::fromUtf8(c.status), {}, {}, {}, {}});
    EXPECT_EQ(card.opensChat(), c.status == std::string("accepted") || c.status == std::string("completed"));
  }
}

}  // namespace
}  // namespace vantor
