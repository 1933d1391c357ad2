// The session's rules that need no backend: reading the backend's session answers, the
// suspension test, the device identifier and the local copy of the profile.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include "core/functions/failures.h"
#include "core/session/auth_session_result.h"
#include "core/session/device_id.h"
#include "core/session/device_session.h"
#include "core/session/pharmacist_profile.h"
#include "qstring_printer.h"
#include "ui/local_store.h"
#include "ui/services.h"

namespace vantor {
namespace {

// The failure texts as the user sees them, in Arabic. The rows compare them exactly, so a change
// of wording has to be made here too.
const QString kNoToken = QStringLiteral("لم يُرجع الخادم رمز دخول صالحاً.");
const QString kNoSecret = QStringLiteral("لم يُرجع الخادم سر جلسة صالحاً.");
const QString kNoProfileId = QStringLiteral("لم يُرجع الخادم معرف الحساب.");

// Present means not null. A blank value still counts as present and ends the search: an empty
// customToken beside custom_token "b" fails, while a null customToken in the same place gives "b".
// Trimming comes after the choice, so "  t.k  " becomes "t.k".
TEST(AuthSessionResult, EachValueIsTheFirstPresentKeyTrimmed) {
  using Reader = std::function<QString(const Json&)>;
  // The three readers take the same argument and return the same type, which lets one table cover
  // them all.
  const Reader token = customTokenFromResult;
  const Reader secret = sessionSecretFromResult;
  const Reader profile = profileIdFromResult;
  struct Row {
    const char* name;
    Reader read;
    Json result;
    std::optional<QString> value;  // nothing: fails with `failure`
    QString failure;
  };
  // The last row puts a key's name into an array as an element. That must not be taken for the
  // key, and the answer must fail with the ordinary message instead of a JSON type error.
  const Row rows[] = {
      {"token from customToken", token, {{"customToken", "a"}, {"token", "b"}}, QStringLiteral("a"), {}},
      {"blank customToken is not replaced",
       token,
       {{"customToken", ""}, {"custom_token", "b"}},
       std::nullopt,
       kNoToken},
      {"null customToken falls through",
       token,
       {{"customToken", nullptr}, {"custom_token", "b"}},
       QStringLiteral("b"),
       {}},
      {"only token, trimmed", token, {{"token", "  t.k  "}}, QStringLiteral("t.k"), {}},
      {"no token", token, Json::object(), std::nullopt, kNoToken},
      {"secret from session_secret, trimmed", secret, {{"session_secret", " s1 "}}, QStringLiteral("s1"), {}},
      {"blank secret", secret, {{"sessionSecret", "   "}, {"session_secret", "s2"}}, std::nullopt, kNoSecret},
      {"secret as a number is its text", secret, {{"sessionSecret", 42}}, QStringLiteral("42"), {}},
      {"profile from patient_uid before pharmacist_uid",
       profile,
       {{"patient_uid", "pa"}, {"pharmacist_uid", "ph"}},
       QStringLiteral("pa"),
       {}},
      {"profile from pharmacist_uid after a null",
       profile,
       {{"profile_id", nullptr}, {"pharmacist_uid", "ph"}},
       QStringLiteral("ph"),
       {}},
      {"profile missing", profile, {{"customToken", "x"}}, std::nullopt, kNoProfileId},
      {"an answer that is no object", profile, Json::array({"profileId"}), std::nullopt, kNoProfileId},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.value) {
      EXPECT_EQ(row.read(row.result), *row.value);
      // Rows with an expected value end here. The rest of the loop body is for rows that must
      // fail.
      continue;
    }
    try {
      // The reader has to throw. If it returns, the next line records the failure, and an
      // exception of another type passes the handler and fails the test.
      row.read(row.result);
      ADD_FAILURE() << "no failure";
    } catch (const PlainError& error) {
      EXPECT_EQ(error.text(), row.failure);
    }
  }
}

// Either field is enough by itself: is_active being the Boolean false, or account_status being
// exactly "suspended" or "deleted". A missing, null or differently typed value doesn't suspend
// anyone, so a profile with is_active as the text "false" stays usable.
TEST(PharmacistProfile, SuspensionIsAnExactTest) {
  struct Row {
    const char* name;
    QVariantMap profile;
    bool suspended;
  };
  const Row rows[] = {
      {"empty profile", {}, false},
      {"is_active null", {{"is_active", QVariant::fromValue(nullptr)}}, false},
      {"is_active false", {{"is_active", false}}, true},
      {"is_active the text false", {{"is_active", QStringLiteral("false")}}, false},
      {"active flag but suspended status",
       {{"is_active", true}, {"account_status", QStringLiteral("suspended")}},
       true},
      {"deleted", {{"account_status", QStringLiteral("deleted")}}, true},
      {"status in other letter case", {{"account_status", QStringLiteral("Suspended")}}, false},
      {"active", {{"account_status", QStringLiteral("active")}, {"is_active", true}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isAccountSuspended(row.profile), row.suspended);
  }
  // The full text is pinned, including the space where the two literals join.
  EXPECT_EQ(
      accountSuspendedMessage(),
      QStringLiteral("تم إيقاف الحساب بسبب مخالفة بنود سياسة الخصوصية أو إبلاغ من قبل مستخدم. لتفعيل الحساب "
                     "يرجى التواصل مع الإدارة من خلال تفاصيل التواصل الموجودة في صفحة سياسة الخصوصية."));
}

// A store on a file of its own in a temporary folder, with Services pointing to it. The same
// fixture serves two test suites through the aliases below.
class StoreFixture : public ::testing::Test {
 protected:
  // Only the store is set in `services`, so the functions tested with this fixture must manage
  // without the other services.
  StoreFixture() : store(folder.filePath(QStringLiteral("settings.json"))) { services.store = &store; }
  // What another run of the program would read from the file.
  LocalStore reopened() const { return LocalStore(store.filePath()); }

  // Must stay declared before `store`: members are initialised in this order and the store's path
  // comes from the folder. Destruction runs the other way, so the folder is removed last.
  QTemporaryDir folder;
  LocalStore store;
  Services services;
};

using DeviceId = StoreFixture;

// Follows the identifier through three states of the key: absent, padded with spaces, and blank.
TEST_F(DeviceId, IsMadeOnceAndKeptAsStored) {
  // "dev_" and 64 lower-case hex digits, 68 characters in all, with the anchors ruling out
  // anything around them.
  const QRegularExpression shape(QStringLiteral("^dev_[0-9a-f]{64}$"));
  const QString made = getLocalDeviceId(services);
  EXPECT_TRUE(shape.match(made).hasMatch()) << made.toStdString();
  EXPECT_EQ(reopened().getString(QStringLiteral("local_device_id")), made);
  // The second call has to find the stored value, as a newly made one would differ.
  EXPECT_EQ(getLocalDeviceId(services), made);
  EXPECT_NE(newLocalDeviceId(), made);

  store.setString(QStringLiteral("local_device_id"), QStringLiteral("  dev_kept  "));
  // Trimming applies to the returned value only. The file keeps the spaces, as the next check
  // shows, so reading an identifier never rewrites it.
  EXPECT_EQ(getLocalDeviceId(services), QStringLiteral("dev_kept"));
  EXPECT_EQ(reopened().getString(QStringLiteral("local_device_id")), QStringLiteral("  dev_kept  "));

  // Nothing is left after trimming, so this counts as no identifier: a new one is made and
  // replaces the blank in the file.
  store.setString(QStringLiteral("local_device_id"), QStringLiteral("   "));
  const QString replaced = getLocalDeviceId(services);
  EXPECT_TRUE(shape.match(replaced).hasMatch()) << replaced.toStdString();
  EXPECT_EQ(reopened().getString(QStringLiteral("local_device_id")), replaced);
}

using LoginCopy = StoreFixture;

// Fields fall into two groups. Texts and the delivery flag are always overwritten, even with an
// empty value, while image fields and coordinates keep the older value when the new one is
// unusable.
TEST_F(LoginCopy, CopiesTheProfileAndKeepsOlderImageFields) {
  store.setString(QStringLiteral("pharmacy_image_url"), QStringLiteral("https://old/image.jpg"));
  store.setString(QStringLiteral("pharmacy_image_path"), QStringLiteral("pharmacies/p1/old.jpg"));
  // An older position, there to show whether the text "33.3" given as the new latitude replaces it
  // or is passed over.
  store.setDouble(QStringLiteral("pharmacy_latitude"), 1.5);

  savePharmacistSessionFromData(services, QStringLiteral("p1"),
                                {{"pharmacy_name", QStringLiteral("صيدلية النور")},
                                 {"pharmacist_phone", 7701234567LL},
                                 {"pharmacy_governorate", QStringLiteral("بغداد")},
                                 {"has_delivery", QStringLiteral("true")},
                                 {"pharmacy_image_url", QString()},
                                 {"pharmacy_image_path", QStringLiteral("pharmacies/p1/new.jpg")},
                                 {"latitude", QStringLiteral("33.3")},
                                 {"longitude", 44}});

  // Opened from the file, so the checks cover what was written to disk and not just the first
  // store's memory.
  const LocalStore saved = reopened();
  // Returns an optional. A comparison with QString() therefore demands that the key exists and is
  // empty, because a missing key would not be equal to it.
  auto text = [&](const char* key) { return saved.getString(QLatin1String(key)); };
  EXPECT_EQ(text("pharmacist_uid"), QStringLiteral("p1"));
  EXPECT_EQ(text("pharmacy_name"), QStringLiteral("صيدلية النور"));
  EXPECT_EQ(text("pharmacist_phone"), QStringLiteral("7701234567"));  // a number, as its text
  EXPECT_EQ(text("pharmacy_governorate"), QStringLiteral("بغداد"));
  EXPECT_EQ(text("pharmacist_name"), QString());  // absent fields are stored empty
  EXPECT_EQ(text("pharmacy_address"), QString());
  EXPECT_EQ(text("delivery_details"), QString());
  EXPECT_EQ(saved.getBool(QStringLiteral("has_delivery")), false);  // only a true Boolean counts
  // The image fields are judged one by one: the empty url leaves the old one in place, although
  // the path beside it is replaced.
  EXPECT_EQ(text("pharmacy_image_url"), QStringLiteral("https://old/image.jpg"));
  EXPECT_EQ(text("pharmacy_image_path"), QStringLiteral("pharmacies/p1/new.jpg"));
  EXPECT_EQ(saved.getDouble(QStringLiteral("pharmacy_latitude")), 1.5);  // text is no position
  // Given as the integer 44 and stored as a double, so any numeric type will do for a coordinate.
  EXPECT_EQ(saved.getDouble(QStringLiteral("pharmacy_longitude")), 44.0);
}

}  // namespace
}  // namespace vantor
