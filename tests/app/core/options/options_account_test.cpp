// The options screen's pharmacy image, phone and account-code changes and logout against the
// local cloud.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/session/auth_session_result.h"
#include "core/session/device_session.h"
#include "core/text_utils.h"
#include "options_fixture.h"
#include "qstring_printer.h"
#include "ui/local_store.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using Kind = MessageBars::Kind;
using testing::await;
using testing::spinUntil;

const QString kSync = QStringLiteral("syncOpenResponsePharmacyImage");
const QString kUpload = QStringLiteral("uploadPharmacyImageSecure");
const QString kLogout = QStringLiteral("logoutDeviceSession");
const QByteArray kUnavailable = R"({"error":{"status":"UNAVAILABLE","message":"down"}})";

class OptionsAccount : public testing::OptionsFixture {
 protected:
  // Picks a picture and waits for the change to end; the new stored path.
  QString changeImage(PharmacistOptionsScreenState& state) {
    device.filePicker().next = testing::jpegImage();
    const size_t shown = bars.shown.size();
    state.changePharmacyImage();
    // Every change ends with a message bar, whatever its outcome.
    EXPECT_TRUE(spinUntil([&] { return bars.shown.size() > shown && !state.updatingImage(); }));
    return state.pharmacyImagePath();
  }
  // Asks for the removal, confirms it and waits for it to end.
  void removeImage(PharmacistOptionsScreenState& state) {
    state.removePharmacyImage();
    const int question = dialogOpen("ConfirmDialog.qml");
    ASSERT_NE(question, 0);
    const size_t shown = bars.shown.size();
    kit.dialogs()->answer(question, true);
    ASSERT_TRUE(spinUntil([&] { return bars.shown.size() > shown && !state.updatingImage(); }));
  }
  // A request of the pharmacy's governorate that the pharmacy has replied to.
  std::string repliedRequest() {
    cloud::tool::NewPatient patient;
    patient.name = "سارة أحمد";
    patient.phone = "07901234567";
    patient.governorate = "بغداد";
    patient.address = "الكرادة";
    patient.age = 34;
    cloud::tool::NewRequest request;
    request.patient_id = cloud.tool().CreatePatient(patient);
    request.governorate = "بغداد";
    request.note = "أموكسيسيلين 500";
    const std::string order = cloud.tool().PostRequest(request);
    cloud.call("respondToOrderSecure",
               {{"orderId", order}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}, {"note", ""}},
               pharmacy);
    return order;
  }
  nlohmann::json imageFields() {
    const auto document = *pharmacistDocument();
    return {document.value("pharmacy_image_url", ""), document.value("pharmacy_image_path", "")};
  }
};

TEST_F(OptionsAccount, TheOldImageGoesOnlyOnceTheOpenRepliesShowTheNewOne) {
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));
  const std::string order = repliedRequest();
  QString previous = changeImage(*state);
  ASSERT_TRUE(previous.startsWith("pharmacies/" + pharmacy.pharmacistId + "/"));
  EXPECT_EQ(device.filePicker().requests.back().second.quality, 80);
  EXPECT_EQ(device.filePicker().requests.back().second.maxWidth, 1600);

  const struct {
    const char* name;
    int status;  // 0: the cloud answers
    QByteArray body;
    bool oldImageDeleted;
  } syncs[] = {
      {"confirmed", 0, {}, true},
      {"not confirmed", 200, R"({"result":{"success":false}})", false},
      {"failed", 503, kUnavailable, false},
  };
  for (const auto& sync : syncs) {
    SCOPED_TRACE(sync.name);
    if (sync.status) relay.answer(kSync, sync.status, sync.body);
    const QString path = changeImage(*state);
    ASSERT_NE(path, previous);
    const QString url = state->pharmacyImageUrl();
    // The change itself stands everywhere, whatever became of the replies.
    EXPECT_EQ(imageFields(), nlohmann::json({url.toStdString(), path.toStdString()}));
    EXPECT_EQ(device.store().getString(QStringLiteral("pharmacy_image_path")), path);
    EXPECT_EQ(device.store().getString(QStringLiteral("pharmacy_image_url")), url);
    EXPECT_TRUE(objectExists(path));
    EXPECT_EQ(objectExists(previous), !sync.oldImageDeleted);
    EXPECT_EQ(bars.last().kind, Kind::Success);
    EXPECT_EQ(bars.last().text, QStringLiteral("تم تحديث الصورة الرسمية للصيدلية وستظهر للمريض مع ردك."));
    if (sync.oldImageDeleted) {
      const auto reply =
          cloud.document("orders/" + order + "/responses/" + pharmacy.pharmacistId.toStdString());
      EXPECT_EQ((*reply)["pharmacy_image_url"], url.toStdString());
    }
    relay.forward(kSync);
    previous = path;
  }
}

TEST_F(OptionsAccount, AnUploadWhoseDocumentUpdateFailsIsDeletedAgain) {
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));
  // The image is stored, but its address is one the document refuses to take.
  relay.rewrite(kUpload, [](const QByteArray& body) {
    auto answer = nlohmann::json::parse(body.toStdString());
    answer["result"]["url"] = answer["result"]["url"].get<std::string>() + "?pad=" + std::string(3000, 'x');
    return QByteArray::fromStdString(answer.dump());
  });
  changeImage(*state);

  const auto uploaded = nlohmann::json::parse(relay.answersOf(kUpload).back().toStdString());
  const QString path = QString::fromStdString(uploaded["result"]["path"].get<std::string>());
  EXPECT_FALSE(objectExists(path));
  EXPECT_EQ(imageFields(), nlohmann::json({"", ""}));
  EXPECT_FALSE(state->hasPharmacyImage());
  EXPECT_FALSE(device.store().contains(QStringLiteral("pharmacy_image_path")));
  EXPECT_EQ(bars.last().kind, Kind::Failure);
  EXPECT_EQ(bars.last().text,
            QStringLiteral("تعذر حفظ صورة الصيدلية: لا توجد صلاحية لإكمال هذه العملية. تأكد من "
                           "تسجيل الدخول ثم أعد المحاولة."));
}

TEST_F(OptionsAccount, AnUnconfirmedRemovalLeavesTheImageEverywhere) {
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));
  const QString path = changeImage(*state);
  const QString url = state->pharmacyImageUrl();

  // A dismissed question changes nothing.
  state->removePharmacyImage();
  kit.dialogs()->answer(dialogOpen("ConfirmDialog.qml"), QVariant());
  testing::spinFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(state->updatingImage());
  EXPECT_TRUE(state->hasPharmacyImage());

  relay.answer(kSync, 200, R"({"result":{"success":false}})");
  removeImage(*state);
  EXPECT_EQ(bars.last().kind, Kind::Failure);
  EXPECT_EQ(bars.last().text,
            QStringLiteral("تعذر حذف صورة الصيدلية: تعذر تأكيد إزالة الصورة الرسمية من بطاقات المرضى."));
  EXPECT_EQ(imageFields(), nlohmann::json({url.toStdString(), path.toStdString()}));
  EXPECT_EQ(device.store().getString(QStringLiteral("pharmacy_image_path")), path);
  EXPECT_EQ(state->pharmacyImagePath(), path);
  EXPECT_TRUE(objectExists(path));

  relay.forward(kSync);
  removeImage(*state);
  EXPECT_EQ(bars.last().text, QStringLiteral("تمت إزالة الصورة الرسمية وسيظهر الشعار الافتراضي للمريض."));
  EXPECT_EQ(imageFields(), nlohmann::json({"", ""}));
  EXPECT_FALSE(device.store().contains(QStringLiteral("pharmacy_image_path")));
  EXPECT_FALSE(device.store().contains(QStringLiteral("pharmacy_image_url")));
  EXPECT_FALSE(state->hasPharmacyImage());
  EXPECT_TRUE(state->pharmacyImageUrl().isEmpty());
  EXPECT_FALSE(objectExists(path));
}

// Back while the image is being changed: the screen goes, the backend's steps do not. The upload
// ends in the document and the local copy, the open replies show it, the old object goes; a
// screen opened meanwhile waits for it and then shows the new image.
TEST_F(OptionsAccount, AChangeLeftMidwayEndsAtTheBackend) {
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));
  const std::string order = repliedRequest();
  const QString old = changeImage(*state);
  ASSERT_FALSE(old.isEmpty());

  // The upload is stored, its answer on the way, when the pharmacist goes back.
  relay.hold(kUpload);
  device.filePicker().next = testing::jpegImage(80);
  state->changePharmacyImage();
  ASSERT_TRUE(spinUntil([&] { return relay.held(kUpload) == 1; }));
  state->goBack();
  state.reset();
  const size_t barsBefore = bars.shown.size();

  auto again = open(handedProfile(), false);
  EXPECT_TRUE(again->updatingImage());
  again->changePharmacyImage();  // refused while the other change runs
  relay.release(kUpload);

  ASSERT_TRUE(spinUntil([&] { return !objectExists(old); }));
  const auto uploaded = nlohmann::json::parse(relay.answersOf(kUpload).back().toStdString());
  const std::string url = uploaded["result"]["url"], path = uploaded["result"]["path"];
  EXPECT_EQ(imageFields(), nlohmann::json({url, path}));
  EXPECT_TRUE(objectExists(QString::fromStdString(path)));
  const auto reply = cloud.document("orders/" + order + "/responses/" + pharmacy.pharmacistId.toStdString());
  EXPECT_EQ((*reply)["pharmacy_image_url"], url);
  EXPECT_EQ(device.store().getString(QStringLiteral("pharmacy_image_path")), QString::fromStdString(path));
  EXPECT_EQ(relay.calls(kUpload), 2);  // the screen opened meanwhile started none

  // The screen opened meanwhile shows what the document now holds, and stops waiting once the
  // change's last answer is in (the document may show the new image before that answer comes);
  // the one that went said nothing.
  ASSERT_TRUE(spinUntil([&] { return again->pharmacyImagePath() == QString::fromStdString(path); }));
  EXPECT_TRUE(spinUntil([&] { return !again->updatingImage(); }));
  EXPECT_EQ(bars.shown.size(), barsBefore);
}

// Back while the image is being removed, after the document was emptied: the open replies still
// follow, the object still goes, and the local copy forgets the image.
TEST_F(OptionsAccount, ARemovalLeftMidwayEndsAtTheBackend) {
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));
  const std::string order = repliedRequest();
  const QString path = changeImage(*state);
  ASSERT_FALSE(path.isEmpty());

  relay.hold(kSync);
  state->removePharmacyImage();
  const int question = dialogOpen("ConfirmDialog.qml");
  ASSERT_NE(question, 0);
  kit.dialogs()->answer(question, true);
  ASSERT_TRUE(spinUntil([&] { return relay.held(kSync) == 1; }));
  EXPECT_EQ(imageFields(), nlohmann::json({"", ""}));
  state->goBack();
  state.reset();
  relay.release(kSync);

  ASSERT_TRUE(spinUntil([&] { return !objectExists(path); }));
  EXPECT_EQ(imageFields(), nlohmann::json({"", ""}));
  const auto reply = cloud.document("orders/" + order + "/responses/" + pharmacy.pharmacistId.toStdString());
  EXPECT_EQ((*reply)["pharmacy_image_url"], "");
  ASSERT_TRUE(spinUntil([&] { return !device.store().contains(QStringLiteral("pharmacy_image_path")); }));
  EXPECT_FALSE(device.store().contains(QStringLiteral("pharmacy_image_url")));
}

TEST_F(OptionsAccount, PhoneChanges) {
  testing::TestDevice other(cloud);
  cloud.registerPharmacy(other, {QStringLiteral("صيدلية الشفاء"), QStringLiteral("07711112222")});
  device.makeCurrent();
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));

  const struct {
    const char* entry;
    bool storeWritable;
    const char* stored;  // null: refused
    const char* message;
  } cases[] = {
      {"07711112222", true, nullptr, "فشل تحديث رقم الهاتف: رقم الهاتف مستخدم في حساب آخر."},
      {" 07709998888 ", true, "07709998888", "تم تحديث رقم الهاتف"},
      // The digits as pharmacists type them go in ASCII; what a paste brings along unseen goes.
      {"٠٧٧٠٤٤٤٣٣٣٣", true, "07704443333", "تم تحديث رقم الهاتف"},
      {"۰۷۷۰ ۲۲۲ ۱۱۱۱", true, "0770 222 1111", "تم تحديث رقم الهاتف"},
      {"\u200E0770٣٣٣۴۴۴۴\u202C", true, "07703334444", "تم تحديث رقم الهاتف"},
      // The backend took the number: the change stands though the local copy is not written.
      {"07705556666", false, "07705556666", "تم تحديث رقم الهاتف"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    if (!c.storeWritable) {
      const QString file = device.store().filePath();
      ASSERT_TRUE(QFile::remove(file));
      ASSERT_TRUE(QDir().mkpath(file));
    }
    const QString before = state->profile().value("pharmacist_phone").toString();
    state->showEditPhoneDialog();
    const int dialog = dialogOpen("EditPhoneDialog.qml");
    ASSERT_NE(dialog, 0);
    // The dialog edits the number itself; the card shows it left to right.
    EXPECT_EQ(kit.dialogs()->top()->properties.value("phone"), before);
    EXPECT_TRUE(state->acceptPhoneEntry(QString::fromUtf8(c.entry)));
    const size_t shown = bars.shown.size();
    kit.dialogs()->answer(dialog, QString::fromUtf8(c.entry));
    ASSERT_TRUE(spinUntil([&] { return bars.shown.size() > shown && !state->savingPhone(); }));

    EXPECT_EQ(bars.last().text, QString::fromUtf8(c.message));
    const QString expected = c.stored ? QString::fromUtf8(c.stored) : before;
    EXPECT_EQ(state->profile().value("pharmacist_phone").toString(), expected);
    EXPECT_EQ(state->phone(), isolatedPhone(expected));
    EXPECT_EQ((*pharmacistDocument())["pharmacist_phone"], expected.toStdString());
    if (c.storeWritable && c.stored) {
      EXPECT_EQ(device.store().getString("pharmacist_phone"), expected);
    }
  }
}

TEST_F(OptionsAccount, AccountCodeChanges) {
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));
  const struct {
    QString entry;
    const char* message;
  } cases[] = {
      {pharmacy.accountCode, "فشل تحديث رمز الحساب: رمز الحساب مستخدم مسبقاً. اختر رمزاً مختلفاً."},
      {QStringLiteral("  New-Code-2024 "), "تم تحديث رمز الحساب"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.toStdString());
    state->showEditAccountCodeDialog();
    const int dialog = dialogOpen("EditAccountCodeDialog.qml");
    ASSERT_NE(dialog, 0);
    const size_t shown = bars.shown.size();
    kit.dialogs()->answer(dialog, c.entry);
    ASSERT_TRUE(spinUntil([&] { return bars.shown.size() > shown && !state->savingAccountCode(); }));
    EXPECT_EQ(bars.last().text, QString::fromUtf8(c.message));
  }
  // The new code, trimmed, opens the account (once this device has left it).
  await(logoutVantorDeviceSession(device.services(), pharmacy.pharmacistId));
  await(clearPharmacistLocalSession(device.services()));
  const Json login = await(loginVantorAccount(device.services(), pharmacy.pharmacyName, "New-Code-2024"));
  EXPECT_EQ(profileIdFromResult(login), pharmacy.pharmacistId);
}

TEST_F(OptionsAccount, LogoutOnOneDeviceLetsAnotherLogIn) {
  testing::FakeDashboard dashboard;
  relay.hold(QStringLiteral("getPharmacistDeviceDutyStatus"));
  auto state = open(handedProfile(), true, &dashboard);
  ASSERT_TRUE(spinUntil([&] { return relay.held("getPharmacistDeviceDutyStatus") == 1; }));

  // A dismissed question changes nothing.
  state->logoutPharmacist();
  kit.dialogs()->answer(dialogOpen("LogoutDialog.qml"), false);
  testing::spinFor(std::chrono::milliseconds(100));
  EXPECT_EQ(dashboard.before, 0);
  EXPECT_FALSE(state->loggingOut());

  state->logoutPharmacist();
  kit.dialogs()->answer(dialogOpen("LogoutDialog.qml"), true);
  ASSERT_TRUE(spinUntil([&] { return kit.navigation()->routeNames() == QStringList{"WelcomeScreen"}; }));
  EXPECT_EQ(dashboard.before, 1);
  EXPECT_EQ(dashboard.failed, 0);
  EXPECT_FALSE(popped->value_or(QVariant()).isValid());
  EXPECT_FALSE(isUserSignedIn(device.services()));
  for (const char* key : {"pharmacist_uid", "auth_session_secret", "pharmacist_phone", "has_delivery"})
    EXPECT_FALSE(device.store().contains(QString::fromLatin1(key))) << key;

  // The refresh that was under way finds the session gone and writes nothing back.
  relay.release(QStringLiteral("getPharmacistDeviceDutyStatus"));
  testing::spinFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(device.store().contains(QStringLiteral("has_delivery")));

  testing::TestDevice second(cloud);
  second.makeCurrent();
  const Json login =
      await(loginVantorAccount(second.services(), pharmacy.pharmacyName, pharmacy.accountCode));
  EXPECT_EQ(profileIdFromResult(login), pharmacy.pharmacistId);
}

TEST_F(OptionsAccount, ALogoutTheServerDoesNotConfirmRestartsTheDashboardAndStays) {
  testing::FakeDashboard dashboard;
  auto state = open(handedProfile(), true, &dashboard);
  ASSERT_TRUE(refreshed(*state));
  relay.answer(kLogout, 503, kUnavailable, std::chrono::milliseconds(500));

  state->logoutPharmacist();
  kit.dialogs()->answer(dialogOpen("LogoutDialog.qml"), true);
  ASSERT_TRUE(spinUntil([&] { return relay.calls(kLogout) == 1; }));
  EXPECT_TRUE(state->loggingOut());
  EXPECT_EQ(dashboard.before, 1);
  // Nothing else starts meanwhile, and the way back is closed.
  state->setDelivery(true);
  state->goBack();
  EXPECT_FALSE(state->hasDelivery());
  EXPECT_EQ(kit.navigation()->depth(), 2);

  ASSERT_TRUE(spinUntil([&] { return !state->loggingOut(); }));
  EXPECT_EQ(dashboard.failed, 1);
  EXPECT_EQ(kit.navigation()->current(), QStringLiteral("PharmacistOptionsScreen"));
  EXPECT_TRUE(isUserSignedIn(device.services()));
  EXPECT_TRUE(device.store().contains(QStringLiteral("auth_session_secret")));
  EXPECT_EQ(bars.last().kind, Kind::Failure);
  EXPECT_EQ(bars.last().duration, std::chrono::milliseconds(7000));
  EXPECT_EQ(bars.last().text,
            QStringLiteral("تعذر تسجيل الخروج الآمن. تحقق من الإنترنت ثم أعد المحاولة؛ لا يمكن فتح "
                           "الحساب على جهاز آخر قبل نجاح الخروج."));
}

}  // namespace
}  // namespace vantor
