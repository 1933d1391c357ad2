// The selected orders list against the local cloud: the list follows the orders, each action
// writes what the cloud's access rules accept from the order's state, and failures are said
// as what they are.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrlQuery>

#include "core/data/action_outcomes.h"
#include "core/text_utils.h"
#include "order_lists_fixture.h"
#include "outcome_settings.h"
#include "pending_orders_screen_state.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using firestore::DocumentReference;
using testing::await;
using testing::CountingDatabase;
using testing::OrderListsFixture;
using testing::spinFor;
using testing::spinUntil;

// One list screen over a device, with the database calls counted.
struct Screen {
  Screen(testing::TestDevice& device, const QString& pharmacistId, QVariantMap profile)
      : counted(device.database()), services(withDatabase(device.services(), counted)), kit(services) {
    state.setPharmacistId(pharmacistId);
    state.setProfile(std::move(profile));
    state.attach(kit);
  }
  static Services withDatabase(Services services, firestore::Firestore& database) {
    services.database = &database;
    return services;
  }
  // Waits until the order's card is in the list (and asks for its contact, as the view does).
  PendingOrderCard* card(const QString& id, bool withContact = false) {
    if (!spinUntil([&] { return state.card(id) != nullptr; })) return nullptr;
    state.cardShown(id);
    if (withContact &&
        !spinUntil([&] { return state.card(id)->contactState() != PendingOrderCard::ContactState::Loading; }))
      return nullptr;
    return state.card(id);
  }
  bool barShows(MessageBars::Kind kind, const QString& text) {
    return spinUntil([&] {
      return kit.messageBars()->showing() && kit.messageBars()->kind() == kind &&
             kit.messageBars()->text() == text;
    });
  }
  MessageBars& bars() { return *kit.messageBars(); }

  CountingDatabase counted;
  Services services;
  Kit kit;
  PendingOrdersScreenState state;
};

class PendingOrders : public OrderListsFixture {
 protected:
  void TearDown() override {
    screen_.reset();
    OrderListsFixture::TearDown();
  }
  Screen& screen() {
    if (!screen_) screen_ = std::make_unique<Screen>(device(), me(), profile());
    return *screen_;
  }
  std::unique_ptr<Screen> screen_;
};

TEST_F(PendingOrders, ListsTheOpenOrdersOfThisPharmacyWithTheirContact) {
  const QString pickUp = selectedOrder(false);
  const QString courier = outForDelivery();
  const QString cancelAsked = cancellationRequested();
  const QString done = finished(order_status::kDispensed);
  const QString pending = postRequest();

  PendingOrderCard* card = screen().card(pickUp, true);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(screen().state.loaded());
  EXPECT_EQ(card->contactName(), QStringLiteral("المريض: ") + isolatedText(QStringLiteral("علي حسن")));
  EXPECT_EQ(card->contactDeliveryNote(),
            QStringLiteral("ملاحظة التوصيل: ") + isolatedText(QStringLiteral("الطابق الثاني")));
  EXPECT_FALSE(card->dateLine().isEmpty());
  ASSERT_NE(screen().card(courier), nullptr);
  EXPECT_TRUE(screen().state.card(courier)->showsWaitingLine());
  ASSERT_NE(screen().card(cancelAsked), nullptr);
  EXPECT_TRUE(screen().state.card(cancelAsked)->cancellationRequested());
  EXPECT_EQ(screen().state.card(done), nullptr);
  EXPECT_EQ(screen().state.card(pending), nullptr);

  // A request to cancel turns the card at the next snapshot.
  cloud().tool().RequestDeliveryCancellation(courier.toStdString());
  ASSERT_TRUE(spinUntil([&] { return screen().state.card(courier)->cancellationRequested(); }));
}

TEST_F(PendingOrders, ThePatientsContactIsReadOncePerScreen) {
  const QString id = selectedOrder(false);
  ASSERT_NE(screen().card(id, true), nullptr);
  const QString contact = QStringLiteral("orders/%1/private/contact").arg(id);
  screen().state.cardShown(id);  // the card scrolled out of view and back
  screen().state.openTreatmentRecommendation(id);
  ASSERT_TRUE(spinUntil([&] { return !device().urlLauncher().launched.empty(); }));
  spinFor(100ms);
  EXPECT_EQ(screen().counted.readsOf(contact), 1);
}

// A contact that could not be read is read again, after a growing pause, while its card is
// listed, and no longer once its order has left the list.
TEST_F(PendingOrders, AContactThatFailedToLoadIsReadAgainWhileItsCardIsListed) {
  const QString id = selectedOrder(false);
  const QString leaving = selectedOrder(false);
  const QString contact = QStringLiteral("orders/%1/private/contact").arg(id);
  const QString leavingContact = QStringLiteral("orders/%1/private/contact").arg(leaving);
  screen().state.setContactRetry(Backoff(50ms, 100ms));
  screen().counted.offline = true;
  ASSERT_NE(screen().card(id, true), nullptr);
  ASSERT_NE(screen().card(leaving, true), nullptr);
  EXPECT_EQ(screen().state.card(id)->contactState(), PendingOrderCard::ContactState::Failed);
  ASSERT_TRUE(spinUntil([&] { return screen().counted.readsOf(contact) >= 3; }));
  EXPECT_EQ(screen().state.card(id)->contactState(), PendingOrderCard::ContactState::Failed);

  // Dispensed at the other counter: the order leaves the list, and its contact is read no more.
  await(dispensedUpdate(readOrder(leaving).reference, QDateTime::currentDateTime())
            .applyTo(secondDevice().database()));
  ASSERT_TRUE(spinUntil([&] { return screen().state.card(leaving) == nullptr; }));
  spinFor(200ms);  // a read on its way when the order left may still end
  const int leavingReads = screen().counted.readsOf(leavingContact);

  // The connection is back: the next read brings the contact, and then nothing is read again.
  screen().counted.offline = false;
  ASSERT_TRUE(spinUntil(
      [&] { return screen().state.card(id)->contactState() == PendingOrderCard::ContactState::Loaded; }));
  EXPECT_EQ(screen().state.card(id)->contact()->patientName, QStringLiteral("علي حسن"));
  const int reads = screen().counted.readsOf(contact);
  spinFor(400ms);
  EXPECT_EQ(screen().counted.readsOf(contact), reads);
  EXPECT_EQ(screen().counted.readsOf(leavingContact), leavingReads);
}

// The courier hand-over writes the status, its note and time, and the patient's notice, and
// nothing else: exactly what the access rules accept.
TEST_F(PendingOrders, TheCourierHandOverWritesExactlyTheNoticeFields) {
  const struct {
    const char* name;
    bool pharmacyNameInSelection;
    QString expectedName;
  } cases[] = {
      {"the name the patient chose the pharmacy by", true, QStringLiteral("صيدلية النور")},
      {"the profile's name when the selection has none", false, QStringLiteral("صيدلية النور")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = selectedOrder(true);
    if (!c.pharmacyNameInSelection) {
      cloud().putDocument(
          "orders/" + id.toStdString(),
          {{"selected_pharmacy_data", {{"delivery_selected", true}, {"phone", "07700000000"}}}}, true);
    }
    PendingOrderCard* card = screen().card(id);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(spinUntil([&] {
      return screen().state.card(id)->order().selectedPharmacyData.name.has_value() ==
             c.pharmacyNameInSelection;
    }));
    const nlohmann::json before = stored(id);

    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-14T18:35:07.123"), Qt::ISODateWithMs);
    screen().state.setClock([at] { return at; });
    screen().bars().clear();
    screen().state.dispense(id);
    ASSERT_TRUE(
        screen().barShows(MessageBars::Kind::Success, QStringLiteral("تم إرسال الطلب عن طريق المندوب")));

    const nlohmann::json after = stored(id);
    const QString time = QStringLiteral("2026-12-14T18:35:07.123");
    const nlohmann::json expected = {
        {"status", "out_for_delivery"},
        {"out_for_delivery_at", time.toStdString()},
        {"pharmacist_archive_note", "بانتظار تأكيد استلام المريض"},
        {"patient_delivery_update_created", true},
        {"patient_delivery_update_seen", false},
        {"patient_delivery_update_hidden", false},
        {"patient_delivery_update_at", time.toStdString()},
        {"patient_delivery_update_message", "تم تسليم طلبك إلى المندوب، يرجى انتظار اتصال المندوب للتوصيل."},
        {"patient_delivery_update_pharmacy_name", c.expectedName.toStdString()},
        {"patient_delivery_update_pharmacy_phone",
         c.pharmacyNameInSelection ? pharmacy_.phone.toStdString() : std::string("07700000000")},
    };
    for (const auto& [key, value] : after.items()) {
      if (expected.contains(key)) {
        EXPECT_EQ(value, expected[key]) << key;
      } else if (key != "updated_at") {
        EXPECT_EQ(value, before.value(key, nlohmann::json())) << key << " changed";
      }
    }
    for (const auto& [key, value] : expected.items()) EXPECT_TRUE(after.contains(key)) << key;
    screen().state.setClock({});
  }
}

TEST_F(PendingOrders, ALongPharmacyNameOfThreeByteLettersGoesOutWithTheCourier) {
  // 120 letters of three bytes each in UTF-8.
  const QString name = QString(120, QChar(0x0915));
  ASSERT_EQ(name.toUtf8().size(), 360);
  const QString id = selectedOrder(true);
  cloud().putDocument(
      "orders/" + id.toStdString(),
      {{"selected_pharmacy_data", {{"delivery_selected", true}, {"name", name.toStdString()}}}}, true);
  ASSERT_NE(screen().card(id), nullptr);
  ASSERT_TRUE(spinUntil([&] { return screen().state.card(id)->order().selectedPharmacyData.name == name; }));
  screen().state.dispense(id);
  // The backend's limit counts characters (120 here), not bytes (360): the hand-over is taken.
  ASSERT_TRUE(
      screen().barShows(MessageBars::Kind::Success, QStringLiteral("تم إرسال الطلب عن طريق المندوب")));
  EXPECT_EQ(stored(id)["status"], "out_for_delivery");
  EXPECT_EQ(stored(id)["patient_delivery_update_pharmacy_name"], name.toStdString());
}

TEST_F(PendingOrders, ASecondPressNeverRepeatsTheHandOver) {
  const QString id = selectedOrder(true);
  ASSERT_NE(screen().card(id), nullptr);
  const QString path = QStringLiteral("orders/") + id;
  screen().state.dispense(id);
  screen().state.dispense(id);  // pressed again before anything came back
  EXPECT_TRUE(screen().state.card(id)->busy());
  ASSERT_TRUE(
      screen().barShows(MessageBars::Kind::Success, QStringLiteral("تم إرسال الطلب عن طريق المندوب")));
  ASSERT_TRUE(spinUntil([&] { return screen().state.card(id)->outForDelivery(); }));
  EXPECT_FALSE(screen().state.card(id)->busy());
  EXPECT_EQ(screen().counted.documentWrites.count(path), 1);

  // The patient has seen the notice; the disabled button writes nothing that could reset it.
  cloud().putDocument(path.toStdString(), {{"patient_delivery_update_seen", true}}, true);
  screen().state.dispense(id);
  screen().state.markNotCollected(id);  // not offered in delivery mode
  spinFor(200ms);
  EXPECT_EQ(screen().counted.documentWrites.count(path), 1);
  EXPECT_EQ(stored(id)["patient_delivery_update_seen"], true);
}

TEST_F(PendingOrders, DispensingAndNotCollectedMoveTheOrderToTheArchive) {
  const QString counter = selectedOrder(false);
  const QString absent = selectedOrder(false);
  const QString stays = selectedOrder(false);  // the list still shows an order afterwards
  ASSERT_NE(screen().card(counter), nullptr);
  ASSERT_NE(screen().card(absent), nullptr);
  ASSERT_NE(screen().card(stays), nullptr);
  screen().state.dispense(counter);
  ASSERT_TRUE(
      screen().barShows(MessageBars::Kind::Success, QStringLiteral("تم صرف العلاج بنجاح وأرشفته للمنتهية!")));
  screen().bars().clear();
  screen().state.markNotCollected(absent);
  ASSERT_TRUE(screen().barShows(MessageBars::Kind::Failure, QStringLiteral("لم يصرف")));
  ASSERT_TRUE(spinUntil([&] { return !screen().state.card(counter) && !screen().state.card(absent); }));
  EXPECT_EQ(stored(counter)["status"], "dispensed");
  EXPECT_EQ(stored(counter)["pharmacist_archive_note"], "تم صرف العلاج");
  EXPECT_EQ(stored(absent)["status"], "no_show");
  EXPECT_EQ(stored(absent)["pharmacist_archive_note"], "لم يصرف");
}

// Another device, the patient or the backend moved the order on before this list heard of it:
// the cloud refuses the write and the pharmacist is told, in red, and the order is left as is.
TEST_F(PendingOrders, AWriteForAnOrderThatMovedOnIsRefusedAndSaidInRed) {
  struct Case {
    const char* name;
    bool delivery;
    std::function<void(const QString&)> moveOn;
    bool dispensing;
    QString statusAfter;
  };
  const Case cases[] = {
      {"dispensed at the other counter, then not collected here", false,
       [](const QString& id) {
         await(dispensedUpdate(readOrder(id).reference, QDateTime::currentDateTime())
                   .applyTo(secondDevice().database()));
       },
       false, "dispensed"},
      {"the patient asked to cancel, then handed to the courier here", true,
       [](const QString& id) { cloud().tool().RequestDeliveryCancellation(id.toStdString()); }, true,
       "delivery_cancellation_requested"},
      {"the reply was withdrawn from the other counter, then dispensed here", false,
       [](const QString& id) {
         cloud().call("withdrawPharmacyResponseSecure", {{"orderId", id.toStdString()}}, pharmacy_);
       },
       true, "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = selectedOrder(c.delivery);
    ASSERT_NE(screen().card(id), nullptr);
    screen().state.model().unfollow();  // the list has not heard of the change yet
    c.moveOn(id);
    const nlohmann::json before = stored(id);
    screen().bars().clear();
    c.dispensing ? screen().state.dispense(id) : screen().state.markNotCollected(id);
    ASSERT_TRUE(
        screen().barShows(MessageBars::Kind::Failure, QStringLiteral("تعذر تحديث الطلب لأن حالته تغيرت.")));
    EXPECT_EQ(stored(id), before);
    EXPECT_EQ(stored(id)["status"], c.statusAfter.toStdString());
    EXPECT_FALSE(screen().state.card(id)->busy());  // the pharmacist may press again
    screen_.reset();
  }
}

// A refusal of a write whose order did not move on says what was refused, in the backend's
// words: the account stopped by the administration, a text over the backend's limit.
TEST_F(PendingOrders, ARefusalOfAnOrderThatDidNotMoveOnSaysItsOwnReason) {
  const auto setAccountStatus = [](const std::string& status, bool active) {
    cloud().putDocument("pharmacists/" + me().toStdString(),
                        {{"account_status", status}, {"is_active", active}}, true);
  };
  const QString noPermission = QStringLiteral(
      "تعذر تحديث حالة الطلب: لا توجد صلاحية لإكمال هذه العملية. تأكد من تسجيل الدخول ثم أعد المحاولة.");
  const struct {
    const char* name;
    // Brings the refusal about; the list has stopped following the order by then.
    std::function<void(const QString&)> prepare;
    std::function<void()> undo;
  } cases[] = {
      {"the account was stopped by the administration (its sign-in still holds)",
       [&](const QString&) {
         screen().state.model().unfollow();
         setAccountStatus("suspended", false);
       },
       [&] { setAccountStatus("active", true); }},
      {"the pharmacy's name in the courier's notice is over the backend's limit",
       [this](const QString& id) {
         const QString name(300, QLatin1Char('n'));
         cloud().putDocument(
             "orders/" + id.toStdString(),
             {{"selected_pharmacy_data", {{"delivery_selected", true}, {"name", name.toStdString()}}}}, true);
         ASSERT_TRUE(
             spinUntil([&] { return screen().state.card(id)->order().selectedPharmacyData.name == name; }));
         screen().state.model().unfollow();
       },
       [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = selectedOrder(true);
    ASSERT_NE(screen().card(id), nullptr);
    c.prepare(id);
    const nlohmann::json before = stored(id);
    screen().bars().clear();
    screen().state.dispense(id);
    const bool said = screen().barShows(MessageBars::Kind::Failure, noPermission);
    c.undo();
    ASSERT_TRUE(said) << screen().bars().text().toStdString();
    EXPECT_EQ(stored(id), before);
    EXPECT_FALSE(screen().state.card(id)->busy());
    screen_.reset();
  }
}

TEST_F(PendingOrders, ConfirmingACancellationMovesTheOrderToTheArchive) {
  const QString id = cancellationRequested();
  ASSERT_NE(screen().card(id), nullptr);
  ASSERT_NE(screen().card(selectedOrder(false)), nullptr);  // the list still shows an order afterwards
  screen().state.confirmCancellation(id);
  ASSERT_TRUE(screen().barShows(MessageBars::Kind::Success,
                                QStringLiteral("تم تأكيد إلغاء الطلب ونقله إلى الأرشيف.")));
  EXPECT_EQ(stored(id)["status"], "canceled_by_patient");
  EXPECT_EQ(stored(id)["pharmacist_archive_note"], "تم إلغاء الطلب من قبل المريض");
  ASSERT_TRUE(spinUntil([&] { return !screen().state.card(id); }));
}

TEST_F(PendingOrders, AConfirmationAfterAnotherDeviceConfirmedChangesNothing) {
  const QString id = cancellationRequested();
  ASSERT_NE(screen().card(id), nullptr);
  screen().state.model().unfollow();  // this list still shows the request
  await(runDeliveryCancellationConfirmation(secondDevice().database(), readOrder(id).reference, me(),
                                            QDateTime::currentDateTime()));
  const nlohmann::json confirmedThere = stored(id);
  screen().state.confirmCancellation(id);
  ASSERT_TRUE(screen().barShows(MessageBars::Kind::Failure,
                                QStringLiteral("تعذر تأكيد إلغاء الطلب لأن حالته تغيرت.")));
  EXPECT_EQ(stored(id), confirmedThere);
  EXPECT_EQ(screen().counted.transactions, 1);
}

// An action that takes the last order out of the list leaves the pharmacist with the list's empty
// state, and no bar; the order is written all the same.
TEST_F(PendingOrders, TheLastOrderLeavingTheListIsFollowedByNoBar) {
  struct Case {
    const char* name;
    std::function<QString()> order;
    std::function<void(const QString&)> act;
    std::string statusAfter;
  };
  const auto withdraw = [this](const QString& id) {
    screen().state.withdrawResponse(id);
    ASSERT_TRUE(spinUntil([&] { return screen().kit.dialogs()->top() != nullptr; }));
    screen().kit.dialogs()->answer(screen().kit.dialogs()->top()->id, true);
  };
  const Case cases[] = {
      {"not collected", [] { return selectedOrder(false); },
       [this](const QString& id) { screen().state.markNotCollected(id); }, "no_show"},
      {"dispensed", [] { return selectedOrder(false); },
       [this](const QString& id) { screen().state.dispense(id); }, "dispensed"},
      {"cancellation confirmed", [] { return cancellationRequested(); },
       [this](const QString& id) { screen().state.confirmCancellation(id); }, "canceled_by_patient"},
      {"reply withdrawn", [] { return selectedOrder(false); }, withdraw, "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever earlier tests left open is finished first.
    for (const QString& open : screen().state.model().documentIds())
      cloud().putDocument(("orders/" + open).toStdString(), {{"status", "dispensed"}}, true);
    ASSERT_TRUE(spinUntil([&] { return screen().state.model().count() == 0; }));
    const QString id = c.order();
    ASSERT_NE(screen().card(id), nullptr);
    screen().bars().clear();
    c.act(id);
    ASSERT_TRUE(spinUntil([&] { return stored(id)["status"] == c.statusAfter && !screen().state.card(id); }));
    spinFor(300ms);
    EXPECT_FALSE(screen().bars().showing()) << screen().bars().text().toStdString();
  }
}

TEST_F(PendingOrders, WithdrawingTheReplyAsksFirstAndRepublishesTheRequest) {
  const QString id = selectedOrder(false);
  ASSERT_NE(screen().card(id), nullptr);
  ASSERT_NE(screen().card(selectedOrder(false)), nullptr);  // the list still shows an order afterwards

  screen().state.withdrawResponse(id);
  ASSERT_TRUE(spinUntil([&] { return screen().kit.dialogs()->top() != nullptr; }));
  const auto* question = screen().kit.dialogs()->top();
  EXPECT_EQ(question->properties.value("title").toString(), QStringLiteral("سحب ردك وإعادة نشر الطلب؟"));
  EXPECT_EQ(question->properties.value("confirmText").toString(), QStringLiteral("سحب الرد وإعادة النشر"));
  EXPECT_TRUE(question->properties.value("destructive").toBool());
  screen().kit.dialogs()->answer(question->id, false);
  spinFor(200ms);
  EXPECT_EQ(stored(id)["status"], "selected_by_patient");
  EXPECT_FALSE(screen().bars().showing());

  screen().state.withdrawResponse(id);
  ASSERT_TRUE(spinUntil([&] { return screen().kit.dialogs()->top() != nullptr; }));
  screen().kit.dialogs()->answer(screen().kit.dialogs()->top()->id, true);
  ASSERT_TRUE(screen().barShows(MessageBars::Kind::Notice,
                                QStringLiteral("تم سحب ردك وإعادة نشر الطلب للصيدليات الأخرى.")));
  EXPECT_EQ(stored(id)["status"], "pending");
  ASSERT_TRUE(spinUntil([&] { return !screen().state.card(id); }));

  // Withdrawn already (elsewhere): the backend refuses, the pharmacist is told.
  const QString again = selectedOrder(false);
  ASSERT_NE(screen().card(again), nullptr);
  screen().state.model().unfollow();
  cloud().call("withdrawPharmacyResponseSecure", {{"orderId", again.toStdString()}}, pharmacy_);
  screen().bars().clear();
  screen().state.withdrawResponse(again);
  ASSERT_TRUE(spinUntil([&] { return screen().kit.dialogs()->top() != nullptr; }));
  screen().kit.dialogs()->answer(screen().kit.dialogs()->top()->id, true);
  ASSERT_TRUE(screen().barShows(MessageBars::Kind::Failure,
                                QStringLiteral("تعذر سحب الرد وإعادة نشر الطلب. حاول مرة أخرى.")));
}

TEST_F(PendingOrders, TheTreatmentRecommendationOpensWhatsAppInTheLanguageInForce) {
  const QString id = selectedOrder(false);
  ASSERT_NE(screen().card(id), nullptr);
  const struct {
    QString language;
    QVariantMap profile;
    QString firstLine;
  } cases[] = {
      {"ar", profile(), QStringLiteral("مرحبا، نحن صيدلية النور")},
      {"ar", {}, QStringLiteral("مرحبا، نحن صيدليتنا")},
      {"ar", {{"pharmacy_name", ""}}, QStringLiteral("مرحبا، نحن ")},
      {"ku", {{"pharmacy_name", "  صيدلية النور "}}, QStringLiteral("سڵاو، ئێمە صيدلية النور")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.toStdString() + " " + c.firstLine.toStdString());
    VantorApp::instance().assignLanguageCode(c.language);
    screen().state.setProfile(c.profile);
    device().urlLauncher().launched.clear();
    screen().state.openTreatmentRecommendation(id);
    ASSERT_TRUE(spinUntil([&] { return !device().urlLauncher().launched.empty(); }));
    const QUrl link = device().urlLauncher().launched.front();
    EXPECT_EQ(link.scheme(), "whatsapp");
    const QUrlQuery query(link);
    EXPECT_EQ(query.queryItemValue("phone"), "9647711112222");
    const QStringList lines = query.queryItemValue("text", QUrl::FullyDecoded).replace('+', ' ').split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], c.firstLine);
    EXPECT_EQ(lines[2], c.language == "ku" ? QStringLiteral("ڕاسپاردەی دەرمانساز:")
                                           : QStringLiteral("توصية الصيدلاني:"));
  }
}

TEST_F(PendingOrders, NoRecommendationWithoutThePatientsNumber) {
  const QString id = selectedOrder(false);
  cloud().putDocument("orders/" + id.toStdString() + "/private/contact",
                      {{"patient_name", "علي"}, {"patient_phone", "  "}});
  ASSERT_NE(screen().card(id), nullptr);
  device().urlLauncher().launched.clear();
  screen().state.openTreatmentRecommendation(id);
  ASSERT_TRUE(screen().barShows(MessageBars::Kind::Failure,
                                QStringLiteral("تعذر فتح واتساب لأن رقم المريض غير متوفر")));
  EXPECT_TRUE(device().urlLauncher().launched.empty());
}

// A status write whose answer is lost is checked at the server before anything is said: the
// card waits meanwhile, and the outcome is what the server holds.
TEST_F(PendingOrders, AWriteWhoseAnswerIsLostIsReportedAsTheServerHoldsIt) {
  const testing::ScopedOutcomeSettings quick(1s);
  ASSERT_NE(screen().card(selectedOrder(false)), nullptr);  // the list still shows an order afterwards
  using Lost = CountingDatabase::LostAnswer;
  const struct {
    const char* name;
    Lost lost;
    MessageBars::Kind kind;
    QString bar;
    std::string statusAfter;
  } cases[] = {
      {"the database took the write", Lost::AfterWrite, MessageBars::Kind::Success,
       QStringLiteral("تم صرف العلاج بنجاح وأرشفته للمنتهية!"), "dispensed"},
      {"the write never reached the database", Lost::BeforeWrite, MessageBars::Kind::Failure,
       QStringLiteral("تعذر تحديث حالة الطلب: تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة."),
       "selected_by_patient"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = selectedOrder(false);
    ASSERT_NE(screen().card(id), nullptr);
    screen().bars().clear();
    screen().counted.loseUpdate = [&](const DocumentReference&) { return c.lost; };
    screen().state.dispense(id);
    ASSERT_TRUE(screen().barShows(MessageBars::Kind::Info, kConfirmingOutcomeText));
    // The card waits (a write the database took may have taken the order off the list already).
    if (const PendingOrderCard* card = screen().state.card(id)) {
      EXPECT_TRUE(card->busy());
    }
    ASSERT_TRUE(screen().barShows(c.kind, c.bar));
    EXPECT_EQ(stored(id)["status"], c.statusAfter);
    EXPECT_EQ(screen().counted.documentWrites.count(QStringLiteral("orders/") + id), 1);
    screen().counted.loseUpdate = nullptr;
    // Written, the order leaves for the archive; not written, it stays and may be pressed again.
    if (c.kind == MessageBars::Kind::Success) {
      EXPECT_TRUE(spinUntil([&] { return screen().state.card(id) == nullptr; }));
    } else {
      EXPECT_FALSE(screen().state.card(id)->busy());
    }
  }
}

// An unreachable database is not "the order changed". While the server is away, whether a write
// reached it is not known: the card waits and the pharmacist is told that the outcome is being
// confirmed. Once the server is back, what it holds decides, and a write it does not hold is a
// failure said with its own reason.
TEST_F(PendingOrders, AConnectionFailureWaitsForTheServerAndIsThenSaidAsSuch) {
  const QString cancelAsked = cancellationRequested();
  const QString pickUp = selectedOrder(false);
  ASSERT_NE(screen().card(cancelAsked), nullptr);
  ASSERT_NE(screen().card(pickUp), nullptr);
  const nlohmann::json cancelAskedBefore = stored(cancelAsked);
  const nlohmann::json pickUpBefore = stored(pickUp);
  QStringList failures;
  QObject::connect(&screen().bars(), &MessageBars::currentChanged, &screen().bars(), [&] {
    if (screen().bars().showing() && screen().bars().kind() == MessageBars::Kind::Failure)
      failures << screen().bars().text();
  });

  screen().counted.offline = true;
  screen().state.confirmCancellation(cancelAsked);
  screen().state.dispense(pickUp);
  ASSERT_TRUE(screen().barShows(MessageBars::Kind::Info, kConfirmingOutcomeText));
  spinFor(1500ms);
  EXPECT_TRUE(screen().state.card(cancelAsked)->busy());
  EXPECT_TRUE(screen().state.card(pickUp)->busy());
  EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();

  screen().counted.offline = false;
  ASSERT_TRUE(spinUntil([&] { return failures.size() == 2; }, 60s)) << failures.join(u'\n').toStdString();
  EXPECT_EQ(failures.filter(QStringLiteral("تعذر تأكيد إلغاء الطلب: ")).size(), 1)
      << failures.join(u'\n').toStdString();
  EXPECT_EQ(failures.filter(QStringLiteral("تعذر تحديث حالة الطلب: ")).size(), 1)
      << failures.join(u'\n').toStdString();
  EXPECT_EQ(stored(cancelAsked), cancelAskedBefore);
  EXPECT_EQ(stored(pickUp), pickUpBefore);
  EXPECT_FALSE(screen().state.card(cancelAsked)->busy());
  EXPECT_FALSE(screen().state.card(pickUp)->busy());
}

// While the cloud is away the list says it is not current and keeps its cards; the same cards
// are there when it is back, and the list follows the orders again.
TEST_F(PendingOrders, WhileTheCloudIsAwayTheListSaysSoAndKeepsItsCards) {
  const QString pickUp = selectedOrder(false);
  const QString courier = outForDelivery();
  ASSERT_NE(screen().card(pickUp), nullptr);
  ASSERT_NE(screen().card(courier), nullptr);
  QSignalSpy staleChanges(&screen().state, &PendingOrdersScreenState::staleChanged);
  const QStringList shown = screen().state.model().documentIds();
  PendingOrderCard* card = screen().state.card(pickUp);

  cloud().stop();
  ASSERT_TRUE(spinUntil([&] { return screen().state.stale(); }));
  EXPECT_TRUE(screen().state.loaded());
  EXPECT_EQ(screen().state.model().documentIds(), shown);

  cloud().restart();
  ASSERT_TRUE(spinUntil([&] { return !screen().state.stale(); }));
  EXPECT_EQ(screen().state.model().documentIds(), shown);
  EXPECT_EQ(screen().state.card(pickUp), card);  // the very same card, not made again
  EXPECT_EQ(staleChanges.count(), 2);
  const QString later = selectedOrder(false);
  ASSERT_NE(screen().card(later), nullptr);
}

}  // namespace
}  // namespace vantor
