// The alert sound through libcanberra. ALSA's default output is pointed at a file (the user's
// ~/.asoundrc, with HOME in a folder of the test's), so the test hears what the desktop would.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/notify/canberra_alert_sound.h"
#include "printed_warnings.h"
#include "test_cloud.h"

namespace vantor {
namespace {

using testing::PrintedWarnings;

// This machine has no sound server: libcanberra would first try its PulseAudio driver, whose
// failed start now and then corrupts the heap as it falls back, so the tests go to ALSA directly.
void useAlsa() { qputenv("CANBERRA_DRIVER", "alsa"); }

TEST(AlertSound, PlaysTheSoundThemesBellOnTheDefaultOutput) {
  QTemporaryDir home;
  const QString output = home.filePath(QStringLiteral("played.raw"));
  QFile config(home.filePath(QStringLiteral(".asoundrc")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(QStringLiteral("pcm.!default { type file; slave.pcm \"null\"; file \"%1\"; format \"raw\" }\n")
                   .arg(output)
                   .toUtf8());
  config.close();
  qputenv("HOME", home.path().toUtf8());
  useAlsa();

  PrintedWarnings printed;
  CanberraAlertSound sound(QStringLiteral("Vantor"), QStringLiteral("com.vantor.pharmacist"));
  sound.play();
  EXPECT_TRUE(testing::spinUntil([&] { return QFileInfo(output).size() > 0; })) << printed.all();
  EXPECT_TRUE(printed.lines().isEmpty()) << printed.all();
}

TEST(AlertSound, AMissingSoundIsPrintedAndNothingFails) {
  // A sound theme that cannot be found anywhere.
  QTemporaryDir empty;
  qputenv("HOME", empty.path().toUtf8());
  qputenv("XDG_DATA_HOME", empty.path().toUtf8());
  qputenv("XDG_DATA_DIRS", empty.path().toUtf8());
  useAlsa();

  PrintedWarnings printed;
  CanberraAlertSound sound(QStringLiteral("Vantor"), QStringLiteral("com.vantor.pharmacist"));
  sound.play();
  sound.play();
  ASSERT_EQ(printed.lines().size(), 2) << printed.all();
  EXPECT_TRUE(printed.lines()[0].startsWith(QStringLiteral("تعذر تشغيل صوت التنبيه: ")));
}

}  // namespace
}  // namespace vantor
