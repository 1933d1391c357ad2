#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/vantor_app.h"
#include "ui/local_store.h"

namespace vantor {
namespace {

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

TEST_F(LocalStoreTest, KeepsEveryTypeAcrossAReopen) {
  {
    LocalStore store(path());
    store.setString("app_language", "ku");
    store.setBool("is_on_duty", true);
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

TEST_F(LocalStoreTest, StartsWithDefaultsFromABadFile) {
  const struct {
    const char* name;
    QByteArray content;
  } cases[] = {
      {"not json", "{ this is not json"},
      {"not an object", "[1, 2, 3]"},
      {"no values", "{\"version\": 1}"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    writeFile(path(), c.content);
    LocalStore store(path());
    EXPECT_FALSE(store.getString("app_language").has_value()) << c.name;
    // The damaged file is kept aside, and the store writes a fresh one.
    const QStringList aside = QDir(dir.path()).entryList({"settings.json.corrupt-*"});
    EXPECT_FALSE(aside.isEmpty()) << c.name;
    store.setString("app_language", "ar");
    EXPECT_EQ(LocalStore(path()).getString("app_language"), "ar") << c.name;
    for (const QString& name : aside) QFile::remove(dir.filePath(name));
  }
}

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

TEST_F(LocalStoreTest, AFailedWriteChangesNothing) {
  LocalStore store(path());
  store.setString("app_language", "ar");
  // Make the folder unwritable by putting a file where the store's folder should be.
  const QString blocked = dir.filePath("blocked");
  writeFile(blocked, "x");
  LocalStore unwritable(blocked + "/settings.json");
  EXPECT_THROW(unwritable.setString("app_language", "ku"), LocalStoreWriteError);
  EXPECT_FALSE(unwritable.getString("app_language").has_value());
}

TEST_F(LocalStoreTest, RemovesSeveralKeysInOneWriteOrNone) {
  LocalStore store(path());
  store.setString("pharmacist_uid", "ph-1");
  store.setString("auth_session_secret", "s");
  store.setString("app_language", "ku");
  store.removeAll({"pharmacist_uid", "auth_session_secret", "never_there"});
  EXPECT_FALSE(store.contains("pharmacist_uid"));
  EXPECT_FALSE(store.contains("auth_session_secret"));
  EXPECT_EQ(LocalStore(path()).getString("app_language"), "ku");
  EXPECT_FALSE(LocalStore(path()).contains("pharmacist_uid"));

  // When the file cannot be written, every key stays, in memory as on disk.
  store.setString("pharmacist_uid", "ph-1");
  store.setString("auth_session_secret", "s");
  QFile::remove(path());
  ASSERT_TRUE(QDir(dir.path()).mkdir("settings.json"));  // a folder where the file should be
  EXPECT_THROW(store.removeAll({"pharmacist_uid", "auth_session_secret"}), LocalStoreWriteError);
  EXPECT_EQ(store.getString("pharmacist_uid"), "ph-1");
  EXPECT_EQ(store.getString("auth_session_secret"), "s");
}

TEST_F(LocalStoreTest, OnlyItsOwnerCanReadTheFile) {
  writeFile(path(), R"({"version":1,"values":{}})");
  QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
  for (const QString& file : {path(), dir.filePath("fresh/settings.json")}) {
    LocalStore store(file);
    store.setString("pharmacist_uid", "ph-1");
    EXPECT_EQ(QFile::permissions(file) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions())
        << file.toStdString();
    EXPECT_TRUE(QFile::permissions(file) & QFile::ReadOwner);
  }
}

class SettingsTest : public LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStore::setInstancePath(path());
    VantorApp::instance().assignThemeMode(ThemeMode::light);
    VantorApp::instance().assignLanguageCode("ar");
  }
};

TEST_F(SettingsTest, ThemeAndLanguageAreAssignedThenStored) {
  int themeSignals = 0;
  int languageSignals = 0;
  auto c1 = QObject::connect(&VantorApp::instance(), &VantorApp::themeModeChanged, [&] { ++themeSignals; });
  auto c2 =
      QObject::connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, [&] { ++languageSignals; });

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
  QObject::disconnect(c1);
  QObject::disconnect(c2);
}

TEST_F(SettingsTest, AFailedWriteStillChangesTheSetting) {
  const QString blocked = dir.filePath("blocked");
  writeFile(blocked, "x");
  LocalStore::setInstancePath(blocked + "/settings.json");
  bool threw = false;
  auto task = [&]() -> QCoro::Task<> {
    try {
      co_await VantorApp::setLanguageCode("ku");
    } catch (const LocalStoreWriteError&) {
      threw = true;
    }
  }();
  EXPECT_TRUE(threw);
  EXPECT_EQ(VantorApp::languageCode(), "ku");
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
