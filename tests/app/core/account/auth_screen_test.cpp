// The registration and login screen's state against the local cloud: a registration from the
// form to the dashboard, the identities the backend refuses, the position the form needs, the
// pharmacy image, and the login of an existing account on one device at a time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <functional>
#include <memory>

#include "callable_test_server.h"
#include "core/account/pharmacist_auth_screen_state.h"
#include "core/account/registration_rules.h"
#include "core/app_translations.h"
#include "core/data/database_service.h"
#include "core/functions/function_transport.h"
#include "core/routes.h"
#include "core/session/device_id.h"
#include "core/session/device_session.h"
#include "core/session/store_keys.h"
#include "core/vantor_app.h"
#include "forwarding_database.h"
#include "qstring_printer.h"
#include "test_cloud.h"
#include "ui/auth_state.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/backend/storage.h"
#include "vantor/cloud/tool.h"
#include "vantor/firestore/firestore.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using geolocator::GeolocatorError;
using geolocator::LocationPermission;
using testing::TestCloud;
using testing::TestDevice;

// The expected texts are spelt out here instead of being taken from the program, so a changed
// message makes a test fail.
const QString kSuspended = QStringLiteral(
    "تم إيقاف هذا الحساب من قبل الإدارة. لا يمكن تسجيل الدخول أو استخدام الخدمة حالياً. يرجى التواصل مع "
    "الإدارة لمعرفة السبب وإعادة التفعيل.");
const QString kNoPosition =
    QStringLiteral("يرجى تفعيل الموقع والسماح للتطبيق بالوصول إليه لحساب المسافة الحقيقية للصيدلية.");
const QString kExisting =
    QStringLiteral("يوجد حساب مسجل مسبقاً بنفس البيانات. يرجى استخدام خيار امتلك حساب سابق للدخول إلى حسابك.");
// A failure bar is one of these two prefixes followed by the reason, so the tests compare the
// prefix and the reason joined together.
const QString kRegistrationFailed = QStringLiteral("تعذر تسجيل الصيدلية: ");
const QString kLoginFailed = QStringLiteral("فشل الدخول للحساب: ");

// Whole stacks are compared, not just the top screen. That is how a test tells a dashboard that
// replaced the earlier screens from one opened above them.
const QStringList kDashboardOnly{QStringLiteral("PharmacistHomeScreen")};
const QStringList kWelcomeAndAuth{QStringLiteral("WelcomeScreen"), QStringLiteral("PharmacistAuthScreen")};

// The device's database, except that setting a document fails as a dropped connection does.
class FailingSets final : public testing::ForwardingDatabase {
 public:
  using ForwardingDatabase::ForwardingDatabase;
  QFuture<void> set(const firestore::DocumentReference&, const QVariantMap&, firestore::SetMode) override {
    // Counted so that a test can prove the failing write was really attempted, and how often. The
    // error travels in the future, so the caller meets it where it handles the result, as with a
    // real lost connection.
    ++sets;
    return QtFuture::makeExceptionalFuture(std::make_exception_ptr(
        firestore::FirestoreException(QStringLiteral("unavailable"), QStringLiteral("down"))));
  }
  int sets = 0;
};

// The device's storage client, noting what it was asked to delete.
class NotedDeletes final : public backend::FirebaseStorageApi {
 public:
  explicit NotedDeletes(backend::FirebaseStorageApi& storage) : storage_(storage) {}
  QFuture<void> deleteObject(const QString& path) override {
    // Noted before the call is passed on, so a delete counts as requested even if the storage
    // behind it fails. The object is still deleted for real.
    deleted.push_back(path);
    return storage_.deleteObject(path);
  }
  QFuture<QVariant> callFunction(const QString& name, const QVariantMap& data) override {
    return storage_.callFunction(name, data);
  }
  std::vector<QString> deleted;

 private:
  // Held by reference, so the wrapped storage must outlive this object.
  backend::FirebaseStorageApi& storage_;
};

using Adjust = std::function<void(TestDevice&, Services&)>;

// The device's services, changed as a test needs.
Services adjusted(TestDevice& device, const Adjust& adjust) {
  // The test changes this local set of services before the Kit is built from it. Whatever it puts
  // in must stay alive as long as the screen.
  Services services = device.services();
  if (adjust) adjust(device, services);
  return services;
}

// The registration screen on a device, opened from the welcome screen.
struct AuthScreen {
  explicit AuthScreen(TestCloud& cloud, const Adjust& adjust = {})
      : device(cloud), kit(adjusted(device, adjust)) {
    // The welcome screen is placed underneath first. A refused attempt then leaves both routes,
    // and a successful one must remove both.
    kit.navigation()->replaceAll(routes::welcome());
    kit.navigation()->open(routes::pharmacistAuth());
    state.attach(kit);
  }

  void fill(const QString& name = QStringLiteral("  صيدلية الأمل "),
            const QString& phone = QStringLiteral("07701234567")) {
    // Several values carry blanks at their ends on purpose, and the confirmation is " Code-12345 "
    // against "Code-12345". A registration from this form therefore succeeds only if the blanks
    // are trimmed before the fields are compared and stored.
    state.setProperty("pharmacyName", name);
    state.setProperty("pharmacistName", QStringLiteral(" أحمد علي "));
    state.setProperty("phone", phone);
    state.setProperty("address", QStringLiteral(" الكرادة، شارع 62 "));
    state.setProperty("accountCode", QStringLiteral("Code-12345"));
    state.setProperty("accountCodeConfirmation", QStringLiteral(" Code-12345 "));
    state.setProperty("pledgeAccepted", true);
    state.setProperty("privacyAccepted", true);
  }

  // Presses the register button and waits until the screen is done with it.
  void registerAndWait() {
    // Some tests use two devices in turn, so the one about to act is made current before its
    // button is pressed.
    device.makeCurrent();
    state.registerPharmacy();
    settle();
  }
  void settle() {
    // Either condition ends the wait: a success shows as the dashboard, a refusal as a screen that
    // is not busy. A form refused before anything is sent is not busy at all, so the wait ends at
    // once. ASSERT leaves only this helper, not the test, which is why the callers check the
    // outcome again.
    ASSERT_TRUE(testing::spinUntil([&] { return onDashboard() || !state.busy(); }, 30s));
  }
  bool onDashboard() { return kit.navigation()->routeNames() == kDashboardOnly; }

  // Presses the existing-account button and answers the login dialog.
  void loginAndWait(const QString& name, const QString& code) {
    device.makeCurrent();
    state.loginExistingPharmacy();
    const Dialogs::Open* dialog = kit.dialogs()->top();
    // Without an open dialog the next lines would read through a null pointer, so the helper stops
    // here.
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->component, PharmacistAuthScreenState::loginDialog());
    kit.dialogs()->answer(dialog->id, QVariantMap{{"name", name}, {"code", code}});
    // The work must be seen to start before settle looks for its end. Otherwise settle could find
    // the screen idle before the login had begun, and return with nothing done. The dashboard is
    // accepted too, in case the login finishes between two looks.
    ASSERT_TRUE(testing::spinUntil([&] { return state.busy() || onDashboard(); }));
    settle();
  }

  // A bar that is not showing reads as empty text, so one comparison with an empty string proves
  // that nothing is being told to the user.
  QString bar() { return kit.messageBars()->showing() ? kit.messageBars()->text() : QString(); }
  MessageBars::Kind barKind() { return kit.messageBars()->kind(); }

  TestDevice device;
  Kit kit;
  PharmacistAuthScreenState state;
};

// Whether the backend knows an account with this pharmacy name.
bool accountExists(TestCloud& cloud, const QString& name) {
  // The other identity fields are sent empty so that a match can come from the name alone. A test
  // can then ask about one name without a shared phone number deciding the answer.
  const auto answer = cloud.call("checkExistingIdentity", {{"role", "pharmacist"},
                                                           {"profile",
                                                            {{"pharmacyName", name.toStdString()},
                                                             {"phone", ""},
                                                             {"pharmacistName", ""},
                                                             {"detailedAddress", ""}}}});
  // An answer that lacks the field counts as no account.
  return answer.value("exists", false);
}

TEST(Registration, ANewPharmacyIsSignedInAndTheDashboardReplacesTheStack) {
  TestCloud cloud;
  AuthScreen screen(cloud);
  screen.fill();
  screen.state.setProperty("hasDelivery", true);
  // Both numbers are exact in binary (33 1/4 and 44 1/2), so they can be compared for equality
  // after the trip through the backend and the store.
  screen.device.geolocator().position = {33.25, 44.5};
  // The governorate stays the first one unless chosen; an empty choice keeps it.
  screen.state.setProperty("governorate", QString());

  screen.registerAndWait();

  ASSERT_TRUE(screen.onDashboard()) << screen.bar().toStdString();
  EXPECT_EQ(screen.bar(), QString());
  LocalStore& store = screen.device.store();
  // A missing identifier becomes an empty string here, and the next check stops the test before
  // the identifier is used in a document path.
  const QString id = store.getString(keys::pharmacistUid).value_or(QString());
  ASSERT_FALSE(id.isEmpty());
  EXPECT_EQ(screen.device.authState().uid(), id);
  EXPECT_FALSE(store.getString(keys::authSessionSecret).value_or(QString()).isEmpty());
  // The form held this name with two blanks before it and one after; the stored form has none.
  EXPECT_EQ(store.getString(keys::pharmacyName), QStringLiteral("صيدلية الأمل"));
  EXPECT_EQ(store.getString(keys::pharmacistName), QStringLiteral("أحمد علي"));
  EXPECT_EQ(store.getString(keys::pharmacistPhone), QStringLiteral("07701234567"));
  EXPECT_EQ(store.getString(keys::pharmacyGovernorate), QStringLiteral("بغداد"));
  EXPECT_EQ(store.getString(keys::pharmacyAddress), QStringLiteral("الكرادة، شارع 62"));
  EXPECT_EQ(store.getDouble(keys::pharmacyLatitude), 33.25);
  EXPECT_EQ(store.getDouble(keys::pharmacyLongitude), 44.5);
  EXPECT_EQ(store.getBool(keys::hasDelivery), true);
  // Without an image the device stores no key at all, while the profile in the cloud holds an
  // empty string, as checked below. The two sides mark the absence differently.
  EXPECT_FALSE(store.contains(keys::pharmacyImageUrl));
  EXPECT_FALSE(store.contains(keys::pharmacyImagePath));
  EXPECT_FALSE(store.contains(keys::deliveryDetails));
  EXPECT_TRUE(screen.device.filePicker().requests.empty());

  const auto profile = cloud.document("pharmacists/" + id.toStdString());
  ASSERT_TRUE(profile);
  EXPECT_EQ((*profile)["pharmacy_name"], "صيدلية الأمل");
  EXPECT_EQ((*profile)["pharmacy_governorate"], "بغداد");
  EXPECT_EQ((*profile)["latitude"], 33.25);
  EXPECT_EQ((*profile)["has_delivery"], true);
  EXPECT_EQ((*profile)["pharmacy_image_url"], "");
  EXPECT_EQ((*profile)["privacy_policy_accepted"], true);
  // The time of the consents and of the creation is the same moment, in local ISO-8601 form.
  EXPECT_EQ((*profile)["consent_accepted_at"], (*profile)["client_created_at"]);
  EXPECT_TRUE(
      QDateTime::fromString(QString::fromStdString((*profile)["consent_accepted_at"]), Qt::ISODateWithMs)
          .isValid());

  // The same pharmacy registered twice: the second device is told to log in instead.
  AuthScreen again(cloud);
  // The name differs from the first only in spelling and the phone is the same number in
  // international form: +964 770 123 4567 stands for 07701234567. Both have to be recognised as
  // the pharmacy registered above.
  again.fill(QStringLiteral("صيدليه الامل"), QStringLiteral("+964 770 123 4567"));
  again.registerAndWait();
  EXPECT_EQ(again.kit.navigation()->routeNames(), kWelcomeAndAuth);
  EXPECT_EQ(again.bar(), kRegistrationFailed + kExisting);
}

TEST(Registration, AnIdentityTheBackendKnowsIsRefused) {
  // Each row changes what the second pharmacy types. The account it collides with is the same in
  // all rows, and `suspended` says whether that account is suspended first.
  struct Row {
    const char* name;
    QString pharmacyName;
    QString phone;
    bool suspended;
    QString reason;
  };
  const Row rows[] = {
      {"the same pharmacy name, spelt otherwise", QStringLiteral("صيدليه الامل"),
       QStringLiteral("07809999999"), false, kExisting},
      {"the same phone in international form", QStringLiteral("صيدلية أخرى"),
       QStringLiteral("00964 770 123 4567"), false, kExisting},
      {"the same phone in Arabic-Indic digits", QStringLiteral("صيدلية ثالثة"), QStringLiteral("٠٧٧٠١٢٣٤٥٦٧"),
       false, kExisting},
      {"a suspended account's name", QStringLiteral("صيدلية الأمل"), QStringLiteral("07809999999"), true,
       QStringLiteral("تم إيقاف الحساب بسبب مخالفة بنود سياسة الخصوصية أو إبلاغ من قبل مستخدم. لتفعيل الحساب "
                      "يرجى التواصل مع الإدارة من خلال تفاصيل التواصل الموجودة في صفحة سياسة الخصوصية.")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new cloud for each row, so that a refusal can only come from this row's seed account and
    // not from one left by an earlier row.
    TestCloud cloud;
    TestDevice first(cloud);
    TestCloud::PharmacySeed seed;
    seed.pharmacyName = QStringLiteral("صيدلية الأمل");
    seed.phone = QStringLiteral("07701234567");
    const auto existing = cloud.registerPharmacy(first, seed);
    // Suspended before the second device tries. The name matches in this row too, so the longer
    // suspension text has to win over the plain "already registered" one.
    if (row.suspended) cloud.tool().SuspendPharmacy(existing.pharmacistId.toStdString());

    AuthScreen screen(cloud);
    screen.fill(row.pharmacyName, row.phone);
    screen.registerAndWait();

    EXPECT_EQ(screen.kit.navigation()->routeNames(), kWelcomeAndAuth);
    // The exact reason matters as much as the refusal: it tells the pharmacist either to log in or
    // to contact the administration.
    EXPECT_EQ(screen.bar(), kRegistrationFailed + row.reason);
    EXPECT_EQ(screen.barKind(), MessageBars::Kind::Failure);
    EXPECT_FALSE(screen.state.busy());
    EXPECT_FALSE(isUserSignedIn(screen.device.services()));
    // A refused attempt must leave no trace on the device, or a later start could take it for a
    // registered one.
    EXPECT_FALSE(screen.device.store().contains(keys::pharmacistUid));
    // Nothing was registered under a name of its own either.
    if (normalizeIdentityText(row.pharmacyName) != normalizeIdentityText(seed.pharmacyName)) {
      // Asked only for names that differ from the seed's after normalising. The others would find
      // the seed account itself and prove nothing.
      EXPECT_FALSE(accountExists(cloud, row.pharmacyName));
    }
  }
}

TEST(Registration, TheFormAndTheConsentsAreCheckedBeforeAnythingIsSent) {
  TestCloud cloud;
  AuthScreen screen(cloud);
  // Counts from here to the end of the test. The zero checked at the end covers every press of the
  // button below, so no attempt even began to work.
  QSignalSpy busy(&screen.state, &PharmacistAuthScreenState::busyChanged);

  // An untouched form: every field's rule speaks, nothing else happens.
  screen.registerAndWait();
  // The names are in alphabetical order, not in the order of the form, because the map returns its
  // keys sorted.
  EXPECT_EQ(screen.state.errors().keys(), QStringList({"accountCode", "accountCodeConfirmation", "address",
                                                       "pharmacistName", "pharmacyName", "phone"}));
  EXPECT_EQ(screen.state.errors().value("pharmacyName"),
            QStringLiteral("يجب أن يتكون اسم الصيدلية من حرفين على الأقل."));
  // Field errors are shown under the fields alone; the bar stays free for problems that belong to
  // no single field.
  EXPECT_EQ(screen.bar(), QString());

  // The messages follow a change of language; typing alone does not change them.
  screen.state.setProperty("pharmacyName", QStringLiteral("صيدلية الأمل"));
  // The language belongs to the one program instance, not to this screen. The errors already on
  // display must follow it without another press of the button.
  VantorApp::instance().assignLanguageCode(QStringLiteral("ku"));
  EXPECT_EQ(screen.state.errors().value("phone"),
            AppTranslations::toKurdish(QStringLiteral("أدخل رقم هاتف صحيحاً يتكون من 7 إلى 15 رقماً.")));
  // The name typed above is valid by now, yet its error remains: the rules run again only when the
  // button is pressed.
  EXPECT_TRUE(screen.state.errors().contains("pharmacyName"));
  // Set back because the instance outlives this test, and the texts compared below and in later
  // tests are Arabic.
  VantorApp::instance().assignLanguageCode(QStringLiteral("ar"));

  // A confirmation that differs.
  screen.fill();
  // One digit longer than the code, so only the comparison of the two fields can refuse it.
  screen.state.setProperty("accountCodeConfirmation", QStringLiteral("Code-123456"));
  screen.registerAndWait();
  EXPECT_EQ(screen.state.errors().keys(), QStringList({"accountCodeConfirmation"}));
  EXPECT_EQ(screen.state.errors().value("accountCodeConfirmation"), QStringLiteral("رمز الحساب غير متطابق"));

  // Either consent missing.
  for (const char* consent : {"pledgeAccepted", "privacyAccepted"}) {
    SCOPED_TRACE(consent);
    // fill accepts both consents again, so each pass lacks exactly one of them.
    screen.fill();
    screen.state.setProperty(consent, false);
    // Cleared so that the second pass cannot succeed on the message left by the first.
    screen.kit.messageBars()->clear();
    screen.registerAndWait();
    EXPECT_TRUE(screen.state.errors().isEmpty());
    EXPECT_EQ(screen.bar(), QStringLiteral("يجب قبول التعهد وسياسة الخصوصية لإكمال تسجيل الصيدلية."));
    EXPECT_EQ(screen.barKind(), MessageBars::Kind::Failure);
  }
  EXPECT_EQ(busy.count(), 0);
  EXPECT_FALSE(accountExists(cloud, QStringLiteral("صيدلية الأمل")));
}

// Names pasted from a web page carry invisible characters, which the backend refuses in names;
// phones come in the digits of the pharmacist's keyboard. Both register, as the pharmacist meant
// them: the names without the invisible characters, the phone in ASCII digits.
TEST(Registration, PastedNamesAndPhonesInArabicDigitsRegister) {
  // The cases share one cloud, so their names and phones must all differ; a repeated one would be
  // refused as an existing identity.
  TestCloud cloud;
  // The first three fields are what is typed, the last three what must be stored. The phones cover
  // Arabic-Indic digits, the Persian forms, and a mix with ASCII ones. Only the digits are
  // converted: "۰۷۸۰ ۱۲۳ ۴۵۶۷" becomes "0780 123 4567" with its inner blanks kept.
  const struct {
    const char* pharmacyName;
    const char* pharmacistName;
    const char* phone;
    const char* storedName;
    const char* storedPharmacist;
    const char* storedPhone;
  } cases[] = {
      {"صيدلية\u200B النور", "أحمد علي", "٠٧٧٠١٢٣٤٥٦٧", "صيدلية النور", "أحمد علي", "07701234567"},
      {"\uFEFFدەرمانخانەی\u200C شیفا", "کاوە\u200F ئەحمەد", "۰۷۸۰ ۱۲۳ ۴۵۶۷", "دەرمانخانەی شیفا",
       "کاوە ئەحمەد", "0780 123 4567"},
      {"صيدلية الفرات\u200E", "\u202Bسارة حسن\u202C", "\u200E0790٥٥٥٤٤٤٤", "صيدلية الفرات", "سارة حسن",
       "07905554444"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedName);
    // A new device for each case, since the previous one has left the form for the dashboard.
    AuthScreen screen(cloud);
    screen.fill(QString::fromUtf8(c.pharmacyName), QString::fromUtf8(c.phone));
    screen.state.setProperty("pharmacistName", QString::fromUtf8(c.pharmacistName));
    screen.registerAndWait();
    ASSERT_TRUE(screen.onDashboard()) << screen.bar().toStdString();
    LocalStore& store = screen.device.store();
    const QString id = store.getString(keys::pharmacistUid).value_or(QString());
    // The device and the cloud are both checked, because a name cleaned on one side only would
    // leave them disagreeing about the same pharmacy.
    EXPECT_EQ(store.getString(keys::pharmacyName), QString::fromUtf8(c.storedName));
    EXPECT_EQ(store.getString(keys::pharmacistPhone), QString::fromUtf8(c.storedPhone));
    const auto profile = cloud.document("pharmacists/" + id.toStdString());
    ASSERT_TRUE(profile);
    EXPECT_EQ((*profile)["pharmacy_name"], c.storedName);
    EXPECT_EQ((*profile)["pharmacist_name"], c.storedPharmacist);
    EXPECT_EQ((*profile)["pharmacist_phone"], c.storedPhone);
  }

  // A name that is hardly more than invisible characters is marked under its field.
  AuthScreen screen(cloud);
  // Three characters are typed but one letter remains, below the minimum of two. The length has to
  // be counted after the invisible ones are removed. The phone is valid, so the name is the only
  // field in error.
  screen.fill(QStringLiteral("\u200Bص\u200C"), QStringLiteral("٠٧٧١١١١٢٢٢٢"));
  screen.registerAndWait();
  EXPECT_EQ(screen.state.errors().keys(), QStringList({"pharmacyName"}));
  EXPECT_EQ(screen.state.errors().value("pharmacyName"),
            QStringLiteral("يجب أن يتكون اسم الصيدلية من حرفين على الأقل."));
}

TEST(Registration, WithoutAPositionNothingIsRegistered) {
  // `permission` is the state before the program asks, `afterRequest` the state after it, and
  // `failure` makes the position request itself fail. `registers` is the expected outcome.
  struct Row {
    const char* name;
    bool serviceEnabled;
    LocationPermission permission;
    LocationPermission afterRequest;
    std::optional<GeolocatorError> failure;
    bool registers;
  };
  // Each failing row has one cause. With the service off, the permission is granted; in "refused
  // for ever", asking would grant it, so the row passes only if the program accepts the refusal
  // without asking again. The last row shows that an undeterminable permission is no refusal: the
  // position is still requested, and it arrives.
  const Row rows[] = {
      {"the location service is off",
       false,
       LocationPermission::WhileInUse,
       LocationPermission::WhileInUse,
       {},
       false},
      {"denied, and denied again when asked",
       true,
       LocationPermission::Denied,
       LocationPermission::Denied,
       {},
       false},
      {"denied, and refused for ever when asked",
       true,
       LocationPermission::Denied,
       LocationPermission::DeniedForever,
       {},
       false},
      {"refused for ever",
       true,
       LocationPermission::DeniedForever,
       LocationPermission::WhileInUse,
       {},
       false},
      {"no position in time", true, LocationPermission::WhileInUse, LocationPermission::WhileInUse,
       GeolocatorError(GeolocatorError::Code::Timeout, "no position"), false},
      {"denied, and granted when asked",
       true,
       LocationPermission::Denied,
       LocationPermission::WhileInUse,
       {},
       true},
      {"nobody to ask",
       true,
       LocationPermission::UnableToDetermine,
       LocationPermission::UnableToDetermine,
       {},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new cloud for each row: a row that registers would otherwise make the same name exist for
    // the rows after it.
    TestCloud cloud;
    AuthScreen screen(cloud);
    screen.fill();
    auto& geolocator = screen.device.geolocator();
    geolocator.serviceEnabled = row.serviceEnabled;
    geolocator.permission = row.permission;
    geolocator.permissionAfterRequest = row.afterRequest;
    geolocator.failure = row.failure;

    screen.registerAndWait();

    EXPECT_EQ(screen.onDashboard(), row.registers);
    // Checked in the backend as well as on the screen, so an account created before the position
    // failed would be noticed.
    EXPECT_EQ(accountExists(cloud, QStringLiteral("صيدلية الأمل")), row.registers);
    if (!row.registers) {
      // All the failing rows share one message, whether the service, the permission or the
      // position was the cause.
      EXPECT_EQ(screen.bar(), kRegistrationFailed + kNoPosition);
      EXPECT_FALSE(isUserSignedIn(screen.device.services()));
    }
  }
}

TEST(Registration, ThePharmacyImage) {
  TestCloud cloud;
  AuthScreen screen(cloud);
  auto& picker = screen.device.filePicker();

  // A cancelled pick and a failing picker keep what was chosen before.
  screen.state.pickPharmacyImage();
  ASSERT_TRUE(testing::spinUntil([&] { return picker.requests.size() == 1; }));
  // An outcome that changes nothing gives no event to wait for. The loop runs a little longer so
  // that a wrong late change would still show.
  testing::spinFor(50ms);
  EXPECT_FALSE(screen.state.imageChosen());
  picker.next = testing::jpegImage(120);
  screen.state.pickPharmacyImage();
  ASSERT_TRUE(testing::spinUntil([&] { return screen.state.imageChosen(); }));
  // Emptied again, so the third pick is a cancelled one; the fourth meets the failure set below.
  picker.next.reset();
  screen.state.pickPharmacyImage();
  picker.failure = file_picker::FilePickerError(file_picker::FilePickerError::Code::NoFileChooser, "none");
  screen.state.pickPharmacyImage();
  // Four requests in all: cancelled, chosen, cancelled, failed. Only the second may affect the
  // chosen image.
  ASSERT_TRUE(testing::spinUntil([&] { return picker.requests.size() == 4; }));
  testing::spinFor(50ms);
  EXPECT_TRUE(screen.state.imageChosen());
  // Neither the cancelled picks nor the failed one is reported in the bar.
  EXPECT_EQ(screen.bar(), QString());
  // From the picture files, scaled down to a size the upload always takes.
  EXPECT_EQ(picker.requests.front().first, file_picker::ImageSource::Gallery);
  EXPECT_EQ(picker.requests.front().second.quality, 75);
  EXPECT_EQ(picker.requests.front().second.maxWidth, 1600);
  EXPECT_EQ(picker.requests.front().second.maxHeight, 1600);

  screen.fill();
  screen.registerAndWait();

  ASSERT_TRUE(screen.onDashboard()) << screen.bar().toStdString();
  EXPECT_EQ(screen.bar(), QString());
  const QString id = screen.device.store().getString(keys::pharmacistUid).value_or(QString());
  const auto profile = cloud.document("pharmacists/" + id.toStdString());
  ASSERT_TRUE(profile);
  const QString url = QString::fromStdString((*profile)["pharmacy_image_url"]);
  const QString path = QString::fromStdString((*profile)["pharmacy_image_path"]);
  // The path contains the new account's identifier, which ties the stored picture to this
  // pharmacy.
  EXPECT_TRUE(path.startsWith(QStringLiteral("pharmacies/") + id + QStringLiteral("/")))
      << path.toStdString();
  EXPECT_TRUE(url.startsWith(QStringLiteral("http"))) << url.toStdString();
  // The address and the path must be the same on the device and in the profile, or the two would
  // name different pictures.
  EXPECT_EQ(screen.device.store().getString(keys::pharmacyImageUrl), url);
  EXPECT_EQ(screen.device.store().getString(keys::pharmacyImagePath), path);
}

TEST(Registration, AnImageThatIsNotKeptLeavesTheRegistrationStandingAndTheUserIsTold) {
  TestCloud cloud;
  AuthScreen screen(cloud);
  file_picker::PickedImage tooLarge = testing::jpegImage();
  // The zero bytes go after a real JPEG, so the file still begins like one. With the full maximum
  // added to what was there, the total exceeds the limit by the size of the original image, and
  // size is the only ground for refusal.
  tooLarge.bytes.append(QByteArray(kPharmacyImageMaxBytes, '\0'));
  screen.device.filePicker().next = tooLarge;
  screen.state.pickPharmacyImage();
  ASSERT_TRUE(testing::spinUntil([&] { return screen.state.imageChosen(); }));
  screen.fill();

  screen.registerAndWait();

  ASSERT_TRUE(screen.onDashboard()) << screen.bar().toStdString();
  EXPECT_EQ(screen.bar(), QStringLiteral("الصورة المختارة أكبر من الحجم المسموح ولم تُحفظ. يمكنك إضافة صورة "
                                         "الصيدلية لاحقاً من خيارات الصيدلي."));
  // A notice and not a failure, since the account was created and only the picture is missing.
  EXPECT_EQ(screen.barKind(), MessageBars::Kind::Notice);
  EXPECT_EQ(screen.kit.messageBars()->duration(), PharmacistAuthScreenState::kLongBarDuration);
  EXPECT_FALSE(screen.device.store().contains(keys::pharmacyImageUrl));
  // The device still holds the new identity, which shows that the rejected image did not undo the
  // registration.
  const QString id = screen.device.store().getString(keys::pharmacistUid).value_or(QString());
  EXPECT_FALSE(id.isEmpty());
  EXPECT_EQ(screen.device.authState().uid(), id);
  EXPECT_EQ((*cloud.document("pharmacists/" + id.toStdString()))["pharmacy_image_url"], "");
}

TEST(Registration, AProfileThatDoesNotTakeTheImageLeavesTheRegistrationStanding) {
  TestCloud cloud;
  // Declared before the screen so that they are destroyed after it; the screen's services point at
  // both until its end.
  std::unique_ptr<FailingSets> database;
  std::unique_ptr<NotedDeletes> storage;
  // Runs while the screen is being constructed: its device already exists, but the Kit has not yet
  // received the services.
  AuthScreen screen(cloud, [&](TestDevice& device, Services& services) {
    database = std::make_unique<FailingSets>(device.database());
    services.database = database.get();
    // Wraps the real storage before the pointer is replaced on the next line; the other order
    // would leave it wrapping itself.
    storage = std::make_unique<NotedDeletes>(*services.storage);
    services.storage = storage.get();
  });
  screen.device.filePicker().next = testing::jpegImage();
  screen.state.pickPharmacyImage();
  ASSERT_TRUE(testing::spinUntil([&] { return screen.state.imageChosen(); }));
  screen.fill();

  screen.registerAndWait();

  // The account exists and this device holds its session: the registration is no failure.
  ASSERT_TRUE(screen.onDashboard()) << screen.bar().toStdString();
  // One attempt, so the failed write is not repeated. It also shows that the account itself is not
  // created through this call, which fails whenever it is used.
  EXPECT_EQ(database->sets, 1);
  EXPECT_EQ(screen.bar(),
            QStringLiteral("تعذر حفظ صورة الصيدلية. يمكنك إضافة صورة الصيدلية لاحقاً من خيارات الصيدلي."));
  EXPECT_EQ(screen.barKind(), MessageBars::Kind::Notice);
  const QString id = screen.device.store().getString(keys::pharmacistUid).value_or(QString());
  EXPECT_EQ(screen.device.authState().uid(), id);
  EXPECT_FALSE(screen.device.store().contains(keys::pharmacyImageUrl));
  // Read straight from the cloud, past the failing database, to see what the profile really holds.
  EXPECT_EQ((*cloud.document("pharmacists/" + id.toStdString()))["pharmacy_image_url"], "");
  // The stored picture that nothing names is taken away again.
  ASSERT_EQ(storage->deleted.size(), 1u);
  EXPECT_TRUE(storage->deleted[0].startsWith(QStringLiteral("pharmacies/") + id + QStringLiteral("/")));
}

TEST(Registration, AnAccountCreatedButNotSignedInLeadsToTheLoginDialog) {
  TestCloud cloud;
  AuthScreen screen(cloud);
  testing::CallableTestServer server;
  FunctionTransportSettings transport = FunctionTransportSettings::defaults();
  // Sends this device's function calls to a scripted server, because the real backend cannot
  // easily be made to create an account and then fail to sign it in.
  transport.baseUrl = server.baseUrl();
  // The identity check finds nothing (answered late, so that the next script is in place for
  // the registration that follows).
  testing::ServerScript identity;
  identity.body = R"({"result":{"exists":false,"suspended":false}})";
  identity.headDelay = 300ms;
  server.setScript(identity);
  screen.fill();
  screen.device.makeCurrent();
  setFunctionTransportSettings(transport);
  screen.state.registerPharmacy();
  // The first request has arrived, but its answer is held back for 300 ms. The second script has
  // to be set within that time, or the registration would receive the answer meant for the
  // identity check.
  ASSERT_TRUE(testing::spinUntil([&] { return server.requests().size() == 1; }));
  testing::ServerScript created;
  // The status alone would be an ordinary server failure. The details say that the account exists
  // and can sign in, and that is what should lead to the login dialog.
  created.status = 500;
  created.body =
      R"({"error":{"status":"INTERNAL","message":"The account was created, but signing in failed.",)"
      R"("details":{"reason":"sign-in-failed","accountCreated":true,"canSignIn":true}}})";
  server.setScript(created);

  ASSERT_TRUE(testing::spinUntil([&] { return screen.kit.dialogs()->top() != nullptr; }, 30s));
  // One identity check and one registration. The failed registration is not sent again, which
  // matters because the account already exists and a repeat would collide with it.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(screen.kit.dialogs()->top()->component, PharmacistAuthScreenState::loginDialog());
  EXPECT_FALSE(screen.state.busy());
  // A notice even though the text starts with the failure prefix, since the account exists and the
  // dialog offers the way on.
  EXPECT_EQ(screen.barKind(), MessageBars::Kind::Notice);
  EXPECT_EQ(screen.kit.messageBars()->duration(), PharmacistAuthScreenState::kLongBarDuration);
  EXPECT_EQ(screen.bar(),
            kRegistrationFailed + QStringLiteral("حدث خلل مؤقت في الخادم. حاول مرة أخرى بعد قليل."));
  // Dismissed: the screen stays as it is.
  screen.kit.dialogs()->answer(screen.kit.dialogs()->top()->id, QVariant());
  testing::spinFor(50ms);
  EXPECT_FALSE(screen.state.busy());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(Login, AnExistingAccountLogsInOnOneDeviceAtATime) {
  TestCloud cloud;
  TestDevice first(cloud);
  TestCloud::PharmacySeed seed;
  seed.pharmacyName = QStringLiteral("صيدلية النور");
  seed.phone = QStringLiteral("07711112222");
  // Not the governorate that a new form starts with, so finding it on the second device later
  // proves that it came from the account.
  seed.governorate = QStringLiteral("البصرة");
  seed.hasDelivery = true;
  const auto pharmacy = cloud.registerPharmacy(first, seed);
  // The first device holds the session.
  first.makeCurrent();
  // Registering alone does not make this device the holder; signing in does, and the refusal below
  // depends on it.
  first.signIn(pharmacy.customToken);

  AuthScreen second(cloud);
  // A dismissed dialog sends nothing.
  second.state.loginExistingPharmacy();
  ASSERT_TRUE(second.kit.dialogs()->top());
  second.kit.dialogs()->answer(second.kit.dialogs()->top()->id, QVariant());
  testing::spinFor(50ms);
  EXPECT_FALSE(second.state.busy());
  EXPECT_EQ(second.bar(), QString());

  // A wrong code.
  second.loginAndWait(pharmacy.pharmacyName, QStringLiteral("Wrong-Code-1"));
  // The text leaves open whether the name or the code was wrong, although here the name is right.
  EXPECT_EQ(second.bar(), kLoginFailed + QStringLiteral("اسم الصيدلية أو رمز الدخول غير صحيح."));
  EXPECT_EQ(second.barKind(), MessageBars::Kind::Failure);
  // Cleared so that the next check reads the new message and not this one.
  second.kit.messageBars()->clear();

  // The right code, but the account is open on the first device.
  second.loginAndWait(pharmacy.pharmacyName, pharmacy.accountCode);
  EXPECT_EQ(second.bar(),
            kLoginFailed + QStringLiteral("الحساب مفتوح حالياً على جهاز آخر. سجّل الخروج يدوياً من "
                                          "الجهاز المفتوح عليه الحساب أولاً، ثم أعد المحاولة من هذا "
                                          "الجهاز."));
  EXPECT_EQ(second.kit.navigation()->routeNames(), kWelcomeAndAuth);
  // The code was right, so this shows that a session held elsewhere stops the login before the
  // second device gets an identity.
  EXPECT_FALSE(isUserSignedIn(second.device.services()));
  second.kit.messageBars()->clear();

  // The first device logs out; now the second gets in, name and code as typed with blanks.
  first.makeCurrent();
  // Waited for, because the second device may enter only once the backend has released the
  // account.
  testing::await(logoutVantorDeviceSession(first.services(), pharmacy.pharmacistId));
  // The blanks around the name and after the code must be trimmed, or the correct code would be
  // refused as wrong.
  second.loginAndWait(QStringLiteral(" ") + pharmacy.pharmacyName + QStringLiteral(" "),
                      pharmacy.accountCode + QStringLiteral("  "));
  ASSERT_TRUE(second.onDashboard()) << second.bar().toStdString();
  LocalStore& store = second.device.store();
  EXPECT_EQ(store.getString(keys::pharmacistUid), pharmacy.pharmacistId);
  EXPECT_EQ(second.device.authState().uid(), pharmacy.pharmacistId);
  EXPECT_EQ(store.getString(keys::pharmacyName), pharmacy.pharmacyName);
  EXPECT_EQ(store.getString(keys::pharmacyGovernorate), QStringLiteral("البصرة"));
  EXPECT_EQ(store.getBool(keys::hasDelivery), true);
  // This test sets no position, so the value is a default of the test helpers. Finding it here
  // shows that the login copied the account's position to the device.
  EXPECT_EQ(store.getDouble(keys::pharmacyLatitude), 33.3152);
  EXPECT_FALSE(store.getString(keys::authSessionSecret).value_or(QString()).isEmpty());
  // Empty image fields are not written.
  EXPECT_FALSE(store.contains(keys::pharmacyImageUrl));
}

TEST(Login, ASuspendedAccountIsToldSo) {
  TestCloud cloud;
  TestDevice owner(cloud);
  const auto pharmacy =
      cloud.registerPharmacy(owner, {QStringLiteral("صيدلية الرحمة"), QStringLiteral("07733334444")});
  // Suspended after registering and before the login. The name and code used below are right, so
  // the suspension is the only reason left for a refusal.
  cloud.tool().SuspendPharmacy(pharmacy.pharmacistId.toStdString());

  AuthScreen screen(cloud);
  screen.loginAndWait(pharmacy.pharmacyName, pharmacy.accountCode);

  // The login has its own wording for a suspension; the registration test above expects a
  // different text for the same state.
  EXPECT_EQ(screen.bar(), kLoginFailed + kSuspended);
  EXPECT_EQ(screen.kit.navigation()->routeNames(), kWelcomeAndAuth);
  EXPECT_FALSE(isUserSignedIn(screen.device.services()));
  // No session secret may remain, or the device would keep a credential for an account it was
  // refused.
  EXPECT_FALSE(screen.device.store().contains(keys::authSessionSecret));
  EXPECT_FALSE(screen.state.busy());
}

// A disk that takes no more writes (a full one): a folder stands where the store's new copy
// would be made.
void blockStoreWrites(TestDevice& device) {
  // A folder cannot be opened as a file for writing, so each save fails. Unlike removed
  // permissions, this also works when the tests run as root. The existing store file is left as it
  // is.
  ASSERT_TRUE(QDir().mkpath(device.store().filePath() + QStringLiteral(".new")));
}

QByteArray storeFile(TestDevice& device) {
  QFile file(device.store().filePath());
  // A missing file reads as empty, so comparing two results needs no separate check for existence.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An account that no device holds any more: registered on another device, which logged out.
TestCloud::Pharmacy freeAccount(TestCloud& cloud, const QString& name, const QString& phone) {
  TestDevice owner(cloud);
  const auto pharmacy = cloud.registerPharmacy(owner, {name, phone});
  owner.makeCurrent();
  // Signs in first so that there is a session for the logout to end.
  owner.signIn(pharmacy.customToken);
  // The logout must finish before the owner device goes out of scope; otherwise the account could
  // still count as open on a device that no longer exists, and the next login would be refused.
  testing::await(logoutVantorDeviceSession(owner.services(), pharmacy.pharmacistId));
  return pharmacy;
}

TEST(Login, OnAFullDiskTheSessionLastsTheRunAndTheBarSaysTheNextStartAsksAgain) {
  TestCloud cloud;
  const auto pharmacy = freeAccount(cloud, QStringLiteral("صيدلية الشفاء"), QStringLiteral("07722223333"));

  AuthScreen screen(cloud);
  // The device knew itself before its disk filled.
  getKeptLocalDeviceId(screen.device.services());
  // Taken after the identifier is stored and before the disk fills, so the comparison at the end
  // shows exactly whether the login changed the file.
  const QByteArray before = storeFile(screen.device);
  blockStoreWrites(screen.device);

  screen.loginAndWait(pharmacy.pharmacyName, pharmacy.accountCode);
  ASSERT_TRUE(screen.onDashboard()) << screen.bar().toStdString();
  // The login succeeded, so this is a notice on the dashboard: the user learns now that the next
  // start will ask for the login again.
  EXPECT_EQ(screen.bar(), sessionNotKeptMessage());
  EXPECT_EQ(screen.barKind(), MessageBars::Kind::Notice);
  // The run holds the session; the file is what it was before the disk filled.
  EXPECT_TRUE(isUserSignedIn(screen.device.services()));
  // The store answers from memory here, while its file remains unchanged.
  EXPECT_EQ(screen.device.store().getString(keys::pharmacistUid), pharmacy.pharmacistId);
  EXPECT_EQ(storeFile(screen.device), before);
}

TEST(Login, ADeviceIdTheDiskRefusesTiesNoAccountToIt) {
  TestCloud cloud;
  const auto pharmacy = freeAccount(cloud, QStringLiteral("صيدلية الهدى"), QStringLiteral("07744445555"));

  AuthScreen screen(cloud);  // a device that never stored its identifier
  blockStoreWrites(screen.device);
  // Refused before anything is sent, so without a busy time to wait out.
  screen.state.loginExistingPharmacy();
  ASSERT_TRUE(screen.kit.dialogs()->top());
  screen.kit.dialogs()->answer(screen.kit.dialogs()->top()->id,
                               QVariantMap{{"name", pharmacy.pharmacyName}, {"code", pharmacy.accountCode}});
  // loginAndWait cannot be used here: it waits for the screen to become busy or to leave for the
  // dashboard, and neither happens. The message is the only sign that the attempt is over.
  ASSERT_TRUE(testing::spinUntil([&] { return !screen.bar().isEmpty(); }));
  EXPECT_EQ(screen.bar(), kLoginFailed + deviceIdNotKeptMessage());
  EXPECT_FALSE(screen.state.busy());
  EXPECT_EQ(screen.kit.navigation()->routeNames(), kWelcomeAndAuth);
  EXPECT_FALSE(isUserSignedIn(screen.device.services()));
  screen.kit.messageBars()->clear();

  // Nothing reached the backend: with room again, the same device gets in, and knows itself.
  ASSERT_TRUE(QDir(screen.device.store().filePath() + QStringLiteral(".new")).removeRecursively());
  // The same screen and the same account are used again. A session opened by the refused attempt
  // could have left the account held by a device with no stored identifier.
  screen.loginAndWait(pharmacy.pharmacyName, pharmacy.accountCode);
  ASSERT_TRUE(screen.onDashboard()) << screen.bar().toStdString();
  // An empty bar is the difference from the full-disk login above, which succeeds with a notice:
  // this time the session was written to disk.
  EXPECT_EQ(screen.bar(), QString());
  EXPECT_TRUE(screen.device.store().saved());
  EXPECT_TRUE(isSessionKept(screen.device.services()));
}

}  // namespace
}  // namespace vantor
