/*
 * Checks the settings file and the application settings built on it. A LocalStore keeps typed
 * values in memory and in a JSON file, and the tests tell the two apart by opening another store
 * on the same path, which can know only what reached the disk. Bad files, blocked writes and two
 * stores open at once are covered that way. The later tests set theme and language through
 * VantorApp, whose single instance lives on between tests, so their fixture points it to a
 * temporary file and a known state first.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/vantor_app.h"
#include "ui/local_store.h"

namespace vantor {
namespace {

// The file is closed when the function returns, so a store opened afterwards reads all the bytes.
// Earlier content is truncated.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class LocalStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("settings.json"); }
};

// The inner scope destroys the first store, so the second has nothing but the file to read from.
TEST_F(LocalStoreTest, KeepsEveryTypeAcrossAReopen) {
  {
    LocalStore store(path());
    store.setString("app_language", "ku");
    store.setBool("is_on_duty", true);
    // Far above 2^53, where a double can no longer hold every integer. Near this size doubles are
    // 256 apart, so this odd number would come back changed if the store passed it through one.
    store.setInt("pharmacist_push_registration_at", 1772690820123456789LL);
    store.setDouble("pharmacy_latitude", 33.3128);
    store.setStringList("seen_pending_orders_abc", {"o1", "o2"});
    store.setString("to_remove", "x");
    store.remove("to_remove");
  }
  LocalStore store(path());
  EXPECT_EQ(store.getString("app_language"), "ku");
  EXPECT_EQ(store.getBool("is_on_duty"), true);
  EXPECT_EQ(store.getInt("pharmacist_push_registration_at"), 1772690820123456789LL);
  EXPECT_EQ(store.getDouble("pharmacy_latitude"), 33.3128);
  EXPECT_EQ(store.getStringList("seen_pending_orders_abc"), QStringList({"o1", "o2"}));
  EXPECT_FALSE(store.contains("to_remove"));
  // A key is read with its own type only.
  EXPECT_FALSE(store.getBool("app_language").has_value());
  EXPECT_FALSE(store.getString("missing").has_value());
}

// When the file can't be parsed as a whole, every value is dropped except the device identifier,
// which is taken back if it can still be read in full.
TEST_F(LocalStoreTest, StartsWithDefaultsFromABadFileButKeepsItsDeviceId) {
  // The order of the entries matters, because the cut-off cases are measured from it. app_language
  // stands complete before the identifier and is still not taken back.
  const QByteArray whole =
      R"({"version":1,"values":{"app_language":{"type":"string","value":"ku"},)"
      R"("local_device_id":{"type":"string","value":"dev_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},)"
      R"("pharmacist_uid":{"type":"string","value":"ph-1"}}})";
  const QString id = "dev_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The first cut ends five characters into "pharmacist_uid", well after the identifier's closing
  // quote. The second keeps "dev_" and 16 of the 64 digits, and a shortened identifier must not be
  // accepted. The damaged-byte case swaps the last closing brace for a control character.
  const struct {
    const char* name;
    QByteArray content;
    QString deviceId;  // what is taken back; empty: nothing
  } cases[] = {
      {"not json", "{ this is not json", {}},
      {"not an object", "[1, 2, 3]", {}},
      {"no values", "{\"version\": 1}", {}},
      {"empty", "", {}},
      {"cut off after the device id", whole.left(whole.indexOf("pharmacist_uid") + 5), id},
      {"cut off inside the device id", whole.left(whole.indexOf("dev_") + 20), {}},
      {"a damaged byte after it", QByteArray(whole).replace("ph-1\"}}}", "ph-1\"}}\x01"), id},
      {"the id with another type", R"({"values":{"local_device_id":{"type":"int","value":"7"}},)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path(), c.content);
    LocalStore store(path());
    EXPECT_FALSE(store.getString("app_language").has_value());
    EXPECT_FALSE(store.getString("pharmacist_uid").has_value());
    EXPECT_EQ(store.getString("local_device_id").value_or(QString()), c.deviceId);
    // The damaged file is kept aside, as it was; the store's file holds what was taken back.
    const QStringList aside = QDir(dir.path()).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), c.content);
    // True before any value is set: opening the store has already written the replacement file.
    EXPECT_TRUE(store.saved());
    EXPECT_EQ(LocalStore(path()).getString("local_device_id").value_or(QString()), c.deviceId);
    // A store that started from a bad file must still take and keep new values.
    store.setString("app_language", "ar");
    EXPECT_EQ(LocalStore(path()).getString("app_language"), "ar");
    // Removes the store's file and the copy set aside, so the next case again finds exactly one
    // copy.
    for (const QString& name : QDir(dir.path()).entryList({"settings.json*"}))
      QFile::remove(dir.filePath(name));
  }
}

// Here the JSON itself is sound, so damage is judged entry by entry. app_theme_mode claims to be a
// string but holds 7, and is_on_duty has no value; the entries around them survive.
TEST_F(LocalStoreTest, DropsOnlyTheDamagedEntries) {
  writeFile(path(), R"({"version":1,"values":{
      "app_language":{"type":"string","value":"ku"},
      "app_theme_mode":{"type":"string","value":7},
      "is_on_duty":{"type":"bool"},
      "pharmacy_latitude":{"type":"double","value":33.5}}})");
  LocalStore store(path());
  EXPECT_EQ(store.getString("app_language"), "ku");
  EXPECT_FALSE(store.contains("app_theme_mode"));
  EXPECT_FALSE(store.contains("is_on_duty"));
  EXPECT_EQ(store.getDouble("pharmacy_latitude"), 33.5);
}

// Makes every write of the store at `file` fail, as root too: a folder stands where its new
// copy would be made.
void blockWrites(const QString& file) { ASSERT_TRUE(QDir().mkpath(file + ".new")); }
// Takes the folder away again, so the store can create its new copy under that name.
void unblockWrites(const QString& file) { ASSERT_TRUE(QDir(file + ".new").removeRecursively()); }

// Memory and file are allowed to drift apart after a failed write: the running program keeps the
// new values, the file keeps the old ones, and the store reports the difference.
TEST_F(LocalStoreTest, AFailedWriteKeepsTheFileAndTheValueInMemory) {
  LocalStore store(path());
  store.setString("app_language", "ar");
  store.setString("pharmacist_uid", "ph-1");
  store.setString("auth_session_secret", "s");
  // The file has to hold the old values before writes are blocked, or the later comparison with it
  // would prove nothing.
  ASSERT_TRUE(store.saved());
  blockWrites(path());

  store.setString("app_language", "ku");
  store.removeAll({"pharmacist_uid", "auth_session_secret", "never_there"});
  // This run goes on with what it was told.
  EXPECT_EQ(store.getString("app_language"), "ku");
  EXPECT_FALSE(store.contains("pharmacist_uid"));
  EXPECT_FALSE(store.saved());
  EXPECT_FALSE(store.isKept("app_language"));
  EXPECT_FALSE(store.isKept("pharmacist_uid"));
  // Kept means that memory and file agree on the key. This one is absent from both, so removing it
  // left nothing unsaved.
  EXPECT_TRUE(store.isKept("never_there"));
  // The file is what it was.
  LocalStore before(path());
  EXPECT_EQ(before.getString("app_language"), "ar");
  EXPECT_EQ(before.getString("pharmacist_uid"), "ph-1");
  // Tries the write again and reports that it still fails, as the folder is still in the way.
  EXPECT_FALSE(store.sync());

  // Once the disk takes writes again, the next write brings the file up to memory.
  unblockWrites(path());
  store.setBool("is_on_duty", true);
  EXPECT_TRUE(store.saved());
  LocalStore after(path());
  EXPECT_EQ(after.getString("app_language"), "ku");
  EXPECT_FALSE(after.contains("pharmacist_uid"));
  EXPECT_FALSE(after.contains("auth_session_secret"));
  EXPECT_EQ(after.getBool("is_on_duty"), true);
}

// A write merges key by key: values this store changed go into the file, and for the others the
// file's current state wins.
TEST_F(LocalStoreTest, AWriteKeepsWhatAnotherWriterChangedWhereThisOneDidNot) {
  {
    LocalStore setUp(path());
    setUp.setString("pharmacist_uid", "ph-1");
    setUp.setString("auth_session_secret", "secret-1");
    setUp.setString("app_language", "ar");
  }
  // Both are opened before either writes, so `first` still has secret-1 in memory when `second`
  // stores secret-2.
  LocalStore first(path());
  LocalStore second(path());

  // The second renews the device's session; the first then writes the whole store for something
  // else, and must not put the spent secret back.
  second.setString("auth_session_secret", "secret-2");
  first.setString("app_theme_mode", "dark");
  EXPECT_EQ(LocalStore(path()).getString("auth_session_secret"), "secret-2");
  EXPECT_EQ(LocalStore(path()).getString("app_theme_mode"), "dark");
  // The merge works in both directions: the write also brought the other store's value into this
  // one's memory.
  EXPECT_EQ(first.getString("auth_session_secret"), "secret-2");
  EXPECT_TRUE(first.saved());

  // Where both changed a value, the later write holds.
  second.setString("app_language", "ku");
  first.setString("app_language", "en");
  EXPECT_EQ(LocalStore(path()).getString("app_language"), "en");

  // A session the second cleared stays cleared.
  second.removeAll({"pharmacist_uid", "auth_session_secret"});
  first.setBool("is_on_duty", true);
  LocalStore after(path());
  EXPECT_FALSE(after.contains("pharmacist_uid"));
  EXPECT_FALSE(after.contains("auth_session_secret"));
  EXPECT_EQ(after.getBool("is_on_duty"), true);
  EXPECT_EQ(after.getString("app_theme_mode"), "dark");
}

// Covers a file that already exists with wider permissions and one that is yet to be made, in a
// folder the test doesn't create.
TEST_F(LocalStoreTest, OnlyItsOwnerCanReadTheFile) {
  writeFile(path(), R"({"version":1,"values":{}})");
  QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
  for (const QString& file : {path(), dir.filePath("fresh/settings.json")}) {
    LocalStore store(file);
    store.setString("pharmacist_uid", "ph-1");
    // Masks out everything but the group and other bits, none of which may be left.
    EXPECT_EQ(QFile::permissions(file) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions())
        << file.toStdString();
    // A missing file has no permissions at all and would pass the check above, so this one shows
    // that the file was really written.
    EXPECT_TRUE(QFile::permissions(file) & QFile::ReadOwner);
  }
}

// Assigning changes the setting without storing it, so each test starts with light and "ar" in
// memory and neither key in the file.
class SettingsTest : public LocalStoreTest {
 protected:
  void SetUp() override {
    // Comes first, so that whatever the shared store does from here on lands in this test's
    // folder.
    LocalStore::setInstancePath(path());
    VantorApp::instance().assignThemeMode(ThemeMode::light);
    VantorApp::instance().assignLanguageCode("ar");
  }
};

TEST_F(SettingsTest, ThemeAndLanguageAreAssignedThenStored) {
  int themeSignals = 0;
  int languageSignals = 0;
  // Connected after SetUp, so its assignments aren't counted and each counter starts from zero.
  auto c1 = QObject::connect(&VantorApp::instance(), &VantorApp::themeModeChanged, [&] { ++themeSignals; });
  auto c2 =
      QObject::connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, [&] { ++languageSignals; });

  // The returned task isn't awaited: the new value and its signal must be there as soon as the
  // call returns.
  VantorApp::setThemeMode(ThemeMode::dark);
  VantorApp::setLanguageCode("ku");
  EXPECT_EQ(VantorApp::themeMode(), ThemeMode::dark);
  EXPECT_EQ(VantorApp::languageCode(), "ku");
  EXPECT_EQ(VantorApp::instance().localeName(), "ar");  // Kurdish texts, Arabic layout
  EXPECT_EQ(themeSignals, 1);
  EXPECT_EQ(languageSignals, 1);
  // Assigning the same value again tells nobody.
  VantorApp::setLanguageCode("ku");
  EXPECT_EQ(languageSignals, 1);

  LocalStore reopened(path());
  EXPECT_EQ(reopened.getString(kThemeModeKey), "dark");
  EXPECT_EQ(reopened.getString(kLanguageKey), "ku");

  VantorApp::setThemeMode(ThemeMode::light);
  EXPECT_EQ(LocalStore(path()).getString(kThemeModeKey), "light");
  // The lambdas refer to counters on this test's stack while the application object outlives the
  // test. A later change of theme would otherwise write to variables that are gone.
  QObject::disconnect(c1);
  QObject::disconnect(c2);
}

// The setters answer whether the value was stored, not whether it took effect: with writes blocked
// both give false, and the new settings still apply.
TEST_F(SettingsTest, AFailedWriteStillChangesTheSettingAndSaysSo) {
  blockWrites(path());
  // Empty until a setter has answered, so one that never finished can't be mistaken for one that
  // answered false.
  std::optional<bool> languageKept;
  std::optional<bool> themeKept;
  // The checks follow without waiting for the task, so both setters have to complete within this
  // call.
  auto task = [&]() -> QCoro::Task<> {
    languageKept = co_await VantorApp::setLanguageCode("ku");
    themeKept = co_await VantorApp::setThemeMode(ThemeMode::dark);
  }();
  EXPECT_EQ(languageKept, false);
  EXPECT_EQ(themeKept, false);
  EXPECT_EQ(VantorApp::languageCode(), "ku");
  EXPECT_EQ(VantorApp::themeMode(), ThemeMode::dark);
  // The failed write left no trace in the file, and neither did the "ar" assigned in SetUp.
  EXPECT_FALSE(LocalStore(path()).contains(kLanguageKey));

  unblockWrites(path());
  auto again = [&]() -> QCoro::Task<> { languageKept = co_await VantorApp::setLanguageCode("ar"); }();
  EXPECT_EQ(languageKept, true);
  EXPECT_EQ(LocalStore(path()).getString(kLanguageKey), "ar");
  // Only the language was set after the block was lifted. The theme arrives with that write,
  // because the earlier change was still waiting in memory.
  EXPECT_EQ(LocalStore(path()).getString(kThemeModeKey), "dark");
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  // Created before any test runs and destroyed after the last one, so Qt objects used by the tests
  // always have an application.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
