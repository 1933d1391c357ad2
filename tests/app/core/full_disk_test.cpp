// What the program keeps when the disk of its data folder is full: the local store and the
// secret file against a real full file system (a small tmpfs of the test's own), the device's
// identifier, and the session that a login could not keep.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>

#include "core/functions/failures.h"
#include "core/session/device_id.h"
#include "core/session/device_session.h"
#include "small_disk.h"
#include "ui/local_store.h"
#include "vantor/backend/secret_store.h"

namespace vantor {
namespace {

// Fills and frees a small disk around writes of the local store, the device identifier, the login
// session and the secret file. Each test separates what the running program holds in memory from
// what the file holds; opening a second LocalStore on the same path stands for the next start of
// the program. The pattern is to save a known state, fill the disk, write, compare both sides,
// then free the disk and look again. main() must have entered the private mounts before the
// fixture makes its disk.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  // The marker keeps a file that cannot be opened from comparing equal to an empty one.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-empty text is the reason why there is no disk; skipping in SetUp keeps the test body
    // from running.
    if (!disk.absent().empty()) GTEST_SKIP() << disk.absent();
  }
  QString path(const char* name = "settings.json") const {
    return QDir(QString::fromStdString(disk.path().string())).filePath(QLatin1String(name));
  }

  // GoogleTest builds a new fixture for each test, so each one has a disk of its own and no
  // leftovers.
  vantortest::SmallDisk disk;
};

TEST_F(FullDisk, EveryStoreWriteLeavesTheFileWholeAndTheRunGoesOn) {
  LocalStore store(path());
  store.setString("app_language", "ku");
  store.setString("local_device_id", "dev_kept");
  store.setString("pharmacist_uid", "ph-1");
  store.setString("auth_session_secret", "secret-1");
  store.setStringList("seen_pending_orders_ph-1", {"o1"});
  ASSERT_TRUE(store.saved());
  // The bytes that every refused write below must leave untouched.
  const QByteArray before = contentOf(path());
  disk.Fill();

  // 500 identifiers of 19 characters make 9500 characters, far more than the store held before.
  const QStringList manyOrders(500, QStringLiteral("an-order-identifier"));
  // Each row pairs a write with a look at memory. The rows run on the same store, so their unsaved
  // changes add up and are all owed to the file by the end.
  const struct {
    const char* name;
    std::function<void()> write;
    std::function<bool()> inMemory;
  } writes[] = {
      {"a text", [&] { store.setString("app_language", "ar"); },
       [&] { return store.getString("app_language") == QStringLiteral("ar"); }},
      {"a long list", [&] { store.setStringList("viewed_broadcast_orders_ph-1", manyOrders); },
       [&] { return store.getStringList("viewed_broadcast_orders_ph-1") == manyOrders; }},
      {"an integer", [&] { store.setInt("pharmacist_push_registration_at", 1772690820123LL); },
       [&] { return store.getInt("pharmacist_push_registration_at") == 1772690820123LL; }},
      {"a removal", [&] { store.remove("seen_pending_orders_ph-1"); },
       [&] { return !store.contains("seen_pending_orders_ph-1"); }},
      {"a logout's removals",
       [&] {
         store.removeAll({"pharmacist_uid", "auth_session_secret"});
       },
       [&] { return !store.contains("pharmacist_uid") && !store.contains("auth_session_secret"); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    w.write();
    EXPECT_TRUE(w.inMemory());
    EXPECT_FALSE(store.saved());
    EXPECT_EQ(contentOf(path()), before);
    EXPECT_FALSE(QFile::exists(path("settings.json.new")));
  }
  // This value is unchanged since the last good save, so the disk still agrees with memory. The
  // next one was removed in memory only, so the two differ and it counts as not kept.
  EXPECT_TRUE(store.isKept("local_device_id"));
  EXPECT_FALSE(store.isKept("pharmacist_uid"));

  // A start meanwhile finds the store as it was before the disk filled.
  EXPECT_EQ(LocalStore(path()).getString("auth_session_secret"), QStringLiteral("secret-1"));

  // With room again, one write brings the file up to what the run holds.
  disk.Free();
  // One sync() carries the changes of all the refused writes, removals included.
  ASSERT_TRUE(store.sync());
  LocalStore after(path());
  EXPECT_EQ(after.getString("app_language"), QStringLiteral("ar"));
  EXPECT_EQ(after.getStringList("viewed_broadcast_orders_ph-1"), manyOrders);
  EXPECT_FALSE(after.contains("pharmacist_uid"));
  EXPECT_EQ(after.getString("local_device_id"), QStringLiteral("dev_kept"));
}

TEST_F(FullDisk, AFirstWriteLeavesNoEmptyFileBehind) {
  disk.Fill();
  LocalStore store(path());
  store.setString("app_theme_mode", "dark");
  EXPECT_EQ(store.getString("app_theme_mode"), QStringLiteral("dark"));
  EXPECT_FALSE(store.isKept("app_theme_mode"));
  // There was no file before this write, so a refused one must not leave an empty file that a
  // later start would have to read.
  EXPECT_FALSE(QFile::exists(path()));
  EXPECT_FALSE(QFile::exists(path("settings.json.new")));
}

TEST_F(FullDisk, TheDeviceIdIsOneForTheRunAndNoAccountIsTiedToAnIdNotKept) {
  LocalStore store(path());
  Services services;
  services.store = &store;
  disk.Fill();

  // An identifier is given out even though the disk refuses it; only the variant for logins
  // insists on its being kept.
  const QString made = getLocalDeviceId(services);
  EXPECT_EQ(getLocalDeviceId(services), made);  // the same for the whole run
  try {
    getKeptLocalDeviceId(services);
    ADD_FAILURE() << "a device id the disk refused was handed out for a login";
  } catch (const MessageFailure& failure) {
    EXPECT_EQ(failure.text(), deviceIdNotKeptMessage());
  }

  disk.Free();
  // No sync() comes before this: the call itself gets the identifier onto the disk once there is
  // room.
  EXPECT_EQ(getKeptLocalDeviceId(services), made);
  EXPECT_EQ(LocalStore(path()).getString("local_device_id"), made);

  // Once kept, it needs no room on the disk any more.
  disk.Fill();
  EXPECT_EQ(getKeptLocalDeviceId(services), made);
}

TEST_F(FullDisk, ALoginCopyThatIsNotKeptIsToldAndTheNextStartIsAsBefore) {
  LocalStore store(path());
  Services services;
  services.store = &store;
  store.setString("app_language", "ku");
  // Called for its effect: the identifier is saved while there is still room, for the comparison
  // at the end.
  getKeptLocalDeviceId(services);
  EXPECT_TRUE(isSessionKept(services));  // no session, on disk as in memory
  disk.Fill();

  persistAuthSessionSecret(services, Json{{"sessionSecret", "secret-2"}});
  savePharmacistSessionFromData(services, QStringLiteral("ph-2"),
                                {{"pharmacy_name", QStringLiteral("النور")}});
  EXPECT_FALSE(isSessionKept(services));
  EXPECT_EQ(store.getString("pharmacist_uid"), QStringLiteral("ph-2"));  // the run has it

  // Freeing the disk writes nothing by itself, and sync() is not called, so the next start still
  // reads the file from before the login.
  disk.Free();
  LocalStore nextStart(path());
  EXPECT_FALSE(nextStart.contains("pharmacist_uid"));
  EXPECT_FALSE(nextStart.contains("auth_session_secret"));
  EXPECT_EQ(nextStart.getString("app_language"), QStringLiteral("ku"));
  EXPECT_EQ(nextStart.getString("local_device_id"), store.getString("local_device_id"));
}

TEST_F(FullDisk, ADamagedStoreKeepsItsDeviceIdThroughAStartThatCannotWrite) {
  // The text breaks off inside a later key, so it is not valid JSON, but the entry of the device
  // identifier before the break is whole.
  const QByteArray damaged =
      R"({"version":1,"values":{"local_device_id":{"type":"string","value":"dev_abc"},"pharm)";
  {
    // The inner block closes the file, so its bytes are written out before the disk is filled.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
  }
  disk.Fill();
  EXPECT_EQ(LocalStore(path()).getString("local_device_id"), QStringLiteral("dev_abc"));
  // The file could not be replaced, so it is still there for the next start.
  EXPECT_EQ(contentOf(path()), damaged);
  EXPECT_EQ(LocalStore(path()).getString("local_device_id"), QStringLiteral("dev_abc"));

  disk.Free();
  LocalStore store(path());
  // Nothing was set on this store: opening it is enough to replace the damaged file once there is
  // room.
  EXPECT_TRUE(store.saved());
  EXPECT_NE(contentOf(path()), damaged);
  EXPECT_EQ(LocalStore(path()).getString("local_device_id"), QStringLiteral("dev_abc"));
}

TEST_F(FullDisk, TheSecretFileKeepsItsLastWholeSecret) {
  backend::SecretStore secrets(QStringLiteral("vantor-test"), path("secrets"));
  // Keeps the secret in the file on the small disk; with a desktop's secret service in use, the
  // full disk might not matter.
  secrets.setUseSecretService(false);
  secrets.write(QStringLiteral("user"), QByteArray(300, 'a')).waitForFinished();
  disk.Fill();
  auto refused = secrets.write(QStringLiteral("user"), QByteArray(9000, 'b'));
  // The refusal travels in the future and is thrown when it is waited for, not by write() itself.
  EXPECT_ANY_THROW(refused.waitForFinished());
  EXPECT_EQ(secrets.read(QStringLiteral("user")).result(), QByteArray(300, 'a'));
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  // Has to stay ahead of QCoreApplication, whose construction may start threads.
  vantortest::EnterPrivateMounts();  // before any thread starts
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
