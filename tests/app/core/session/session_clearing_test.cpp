// Clearing the pharmacist's session on logout or suspension: what goes, what stays, and a
// write that fails leaving the file as it was while the run goes on signed out.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/session/device_session.h"
#include "qstring_printer.h"
#include "session_test_support.h"
#include "ui/local_store.h"
#include "vantor/backend/auth.h"

namespace vantor {
namespace {

using testing::TestCloud;
using testing::TestDevice;

// Fills a store with the keys of a signed-in pharmacist, clears it and checks which keys are left.
// The two lists split what fillStore writes into keys that go and keys that stay, so a key added
// there is checked only once it is in one of them too. Clearing the whole session also ends the
// sign-in, while clearing by role works on the store alone. Opening a second store on the same
// path shows what reached the disk, as opposed to what the first one holds in memory.
const QStringList kRemoved = {
    "pharmacist_uid",
    "pharmacy_name",
    "pharmacist_name",
    "pharmacist_phone",
    "pharmacy_governorate",
    "pharmacy_address",
    "pharmacy_image_url",
    "pharmacy_image_path",
    "has_delivery",
    "delivery_details",
    "pharmacist_push_registration_token",
    "pharmacist_push_registration_at",
    "auth_session_secret",
};

// The order matters: the first seven keys are fixed names, and those from index 7 on are lists
// kept per account. fillStore relies on this split, so a new fixed key must go before the
// per-account ones and the index there must grow with it.
QStringList keptKeys(const QString& id) {
  return {"app_language",
          "app_theme_mode",
          "pharmacy_latitude",
          "pharmacy_longitude",
          "is_on_duty",
          "local_device_id",
          "patient_id",
          "seen_pending_orders_" + id,
          "seen_completed_orders_" + id,
          "seen_consultations_" + id,
          "viewed_broadcast_orders_" + id,
          "hidden_pharmacy_consultations_" + id};
}

// Every key the program keeps, as a logged-in pharmacist's device holds them.
void fillStore(LocalStore& store, const QString& id) {
  // Gives each key a plain string first; the next two lines then replace the two whose values are
  // a bool and an integer.
  for (const QString& key : kRemoved) store.setString(key, QStringLiteral("value"));
  store.setBool(QStringLiteral("has_delivery"), true);
  store.setInt(QStringLiteral("pharmacist_push_registration_at"), 1'700'000'000'000);
  store.setString(QStringLiteral("app_language"), QStringLiteral("ku"));
  store.setString(QStringLiteral("app_theme_mode"), QStringLiteral("dark"));
  store.setDouble(QStringLiteral("pharmacy_latitude"), 33.3);
  store.setDouble(QStringLiteral("pharmacy_longitude"), 44.4);
  store.setBool(QStringLiteral("is_on_duty"), true);
  store.setString(QStringLiteral("local_device_id"), QStringLiteral("dev_") + QString(64, QLatin1Char('a')));
  store.setString(QStringLiteral("patient_id"), QStringLiteral("patient-1"));
  // Skips the seven fixed keys, which were set above with their own types, and fills only the
  // per-account lists.
  for (const QString& key : keptKeys(id).mid(7)) store.setStringList(key, {QStringLiteral("x")});
}

TEST(ClearPharmacistLocalSession, RemovesTheSessionAndKeepsTheDevicesOwn) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  const QString id = pharmacy.pharmacistId;
  // Signs in first, so that the signed-out check at the end has a change to observe.
  device.signIn(pharmacy.customToken);
  fillStore(device.store(), id);

  testing::await(clearPharmacistLocalSession(device.services()));

  // Reads the file afresh; asking the device's own store would not show whether the removal was
  // written.
  const LocalStore onDisk(device.store().filePath());
  for (const QString& key : kRemoved) EXPECT_FALSE(onDisk.contains(key)) << key.toStdString();
  for (const QString& key : keptKeys(id)) EXPECT_TRUE(onDisk.contains(key)) << key.toStdString();
  EXPECT_FALSE(isUserSignedIn(device.services()));
}

TEST(ClearPharmacistLocalSession, AFailedWriteStillEndsTheSessionForTheRun) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  device.signIn(pharmacy.customToken);
  QTemporaryDir folder;
  const QString path = QDir(folder.path()).filePath(QStringLiteral("settings.json"));
  // A store of its own, in a folder the test may obstruct. It is filled before the obstruction is
  // made, so the file holds the complete session when the writes begin to fail.
  LocalStore store(path);
  fillStore(store, pharmacy.pharmacistId);
  // A folder takes the place where the store's new copy would be made: no write lands.
  ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".new")));
  // Only the store is swapped in this copy; the sign-in is still the device's, so ending it can be
  // checked through the same services. The copy holds a plain pointer, and the store must outlive
  // its use.
  Services services = device.services();
  services.store = &store;

  testing::await(clearPharmacistLocalSession(services));

  // The store in memory has lost the keys even though the file could not follow, so the rest of
  // the run sees no session.
  for (const QString& key : kRemoved) EXPECT_FALSE(store.contains(key)) << key.toStdString();
  EXPECT_FALSE(isUserSignedIn(services));
  // The file still names the session, which the next start's restore finds ended.
  const LocalStore onDisk(path);
  // Proves that the obstruction worked: had a write landed, these keys would be gone from the file
  // and the case would have tested nothing.
  for (const QString& key : kRemoved) EXPECT_TRUE(onDisk.contains(key)) << key.toStdString();
}

TEST(ClearStoredClientSession, RemovesOnlyTheRolesKeysAndTheSecret) {
  QTemporaryDir folder;
  LocalStore store(QDir(folder.path()).filePath(QStringLiteral("settings.json")));
  Services services;
  services.store = &store;
  fillStore(store, QStringLiteral("p1"));
  // fillStore writes only patient_id for this role, so a second key is added to show that the
  // role's other data goes too.
  store.setString(QStringLiteral("patient_name"), QStringLiteral("name"));

  clearStoredClientSession(services, QStringLiteral("patient"));
  // The same key survives the clearing of the pharmacist's session above; here it goes, because
  // its own role is being cleared.
  EXPECT_FALSE(store.contains(QStringLiteral("patient_id")));
  EXPECT_FALSE(store.contains(QStringLiteral("patient_name")));
  EXPECT_FALSE(store.contains(QStringLiteral("auth_session_secret")));
  EXPECT_TRUE(store.contains(QStringLiteral("pharmacist_uid")));

  // The secret is shared by both roles and the first call has removed it. It is put back so that
  // the second call has one to remove.
  store.setString(QStringLiteral("auth_session_secret"), QStringLiteral("s"));
  clearStoredClientSession(services, QStringLiteral("pharmacist"));
  EXPECT_FALSE(store.contains(QStringLiteral("pharmacist_uid")));
  EXPECT_FALSE(store.contains(QStringLiteral("delivery_details")));
  EXPECT_FALSE(store.contains(QStringLiteral("auth_session_secret")));
  // Push registration and everything else stays.
  EXPECT_TRUE(store.contains(QStringLiteral("pharmacist_push_registration_token")));
  EXPECT_TRUE(store.contains(QStringLiteral("seen_pending_orders_p1")));
  EXPECT_TRUE(store.contains(QStringLiteral("app_language")));
}

}  // namespace
}  // namespace vantor
