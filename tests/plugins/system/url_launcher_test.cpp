#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "future_wait.h"
#include "url_rules.h"
#include "xdg_url_launcher.h"

using namespace vantor::url_launcher;

namespace {

struct UrlCase {
  const char* url;
  UrlVerdict verdict;
};

std::ostream& operator<<(std::ostream& os, const UrlCase& c) { return os << c.url; }

class UrlRules : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlRules, OnlyWellFormedHttpsTelAndWhatsAppLinksAreAllowed) {
  EXPECT_EQ(checkUrl(QUrl(QString::fromUtf8(GetParam().url))), GetParam().verdict) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Links, UrlRules,
    ::testing::Values(
        // What the program opens.
        UrlCase{"https://example.org/privacy", UrlVerdict::Allowed},
        UrlCase{"HTTPS://Example.org", UrlVerdict::Allowed},
        UrlCase{"https://wa.me/9647701234567?text=%D9%85%D8%B1%D8%AD%D8%A8%D8%A7+a", UrlVerdict::Allowed},
        UrlCase{"tel:+9647701234567", UrlVerdict::Allowed}, UrlCase{"tel:07701234567", UrlVerdict::Allowed},
        UrlCase{"whatsapp://send?phone=9647701234567&text=hello+there", UrlVerdict::Allowed},
        UrlCase{"whatsapp://send?phone=9647701234567", UrlVerdict::Allowed},
        // Schemes that would run or reach anything else.
        UrlCase{"http://example.org", UrlVerdict::UnsupportedScheme},
        UrlCase{"file:///etc/passwd", UrlVerdict::UnsupportedScheme},
        UrlCase{"javascript:alert(1)", UrlVerdict::UnsupportedScheme},
        UrlCase{"mailto:someone@example.org", UrlVerdict::UnsupportedScheme},
        UrlCase{"sms:07701234567", UrlVerdict::UnsupportedScheme},
        UrlCase{"smb://host/share", UrlVerdict::UnsupportedScheme},
        UrlCase{"x-terminal-emulator:whatever", UrlVerdict::UnsupportedScheme},
        // Allowed schemes, malformed links.
        UrlCase{"", UrlVerdict::Malformed}, UrlCase{"example.org/page", UrlVerdict::Malformed},
        UrlCase{"https:///no-host", UrlVerdict::Malformed},
        UrlCase{"https://user:secret@example.org/", UrlVerdict::Malformed},
        UrlCase{"tel:", UrlVerdict::Malformed}, UrlCase{"tel:+", UrlVerdict::Malformed},
        UrlCase{"tel:0770a123456", UrlVerdict::Malformed}, UrlCase{"tel:123;ext=5", UrlVerdict::Malformed},
        UrlCase{"tel://07701234567", UrlVerdict::Malformed},
        UrlCase{"tel:07701234567?x=1", UrlVerdict::Malformed},
        UrlCase{"tel:1234567890123456789012", UrlVerdict::Malformed},
        UrlCase{"whatsapp://send", UrlVerdict::Malformed},
        UrlCase{"whatsapp://send?phone=", UrlVerdict::Malformed},
        UrlCase{"whatsapp://send?phone=+964770", UrlVerdict::Malformed},
        UrlCase{"whatsapp://send?phone=1&phone=2", UrlVerdict::Malformed},
        UrlCase{"whatsapp://send?phone=1&open=/bin/sh", UrlVerdict::Malformed},
        UrlCase{"whatsapp://call?phone=9647701234567", UrlVerdict::Malformed},
        UrlCase{"whatsapp://send/extra?phone=9647701234567", UrlVerdict::Malformed}));

// A desktop of our own: handlers registered the freedesktop way in temporary XDG folders, the
// real xdg-mime to look them up, and a fake xdg-open that only writes down what it was given.
class XdgLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QDir root(dir_.path());
    for (const char* sub : {"config", "data/applications", "none", "bin"}) ASSERT_TRUE(root.mkpath(sub));
    writeFile(
        "data/applications/fakephone.desktop",
        "[Desktop Entry]\nType=Application\nName=Phone\nExec=true %u\nMimeType=x-scheme-handler/tel;\n");
    writeFile(
        "data/applications/fakebrowser.desktop",
        "[Desktop Entry]\nType=Application\nName=Browser\nExec=true %u\nMimeType=x-scheme-handler/https;\n");
    writeFile("config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/tel=fakephone.desktop\n"
              "x-scheme-handler/https=fakebrowser.desktop\n"
              // A stale association to a program that is gone is no handler.
              "x-scheme-handler/whatsapp=uninstalled.desktop\n");
    opened_ = root.filePath("opened.txt");
    writeFile("bin/fake-xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_.toUtf8() + "'\n");
    QFile::setPermissions(root.filePath("bin/fake-xdg-open"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env;
    env.insert("PATH", QProcessEnvironment::systemEnvironment().value("PATH", "/usr/bin:/bin"));
    env.insert("HOME", root.path());
    env.insert("XDG_CONFIG_HOME", root.filePath("config"));
    env.insert("XDG_DATA_HOME", root.filePath("data"));
    env.insert("XDG_CONFIG_DIRS", root.filePath("none"));
    env.insert("XDG_DATA_DIRS", root.filePath("none"));
    options_.environment = env;
    options_.xdgOpen = root.filePath("bin/fake-xdg-open");
  }

  void writeFile(const QString& relative, const QByteArray& content) {
    QFile file(QDir(dir_.path()).filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  QStringList openedLinks() {
    QFile file(opened_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  template <typename T>
  T answer(QFuture<T> future) {
    EXPECT_TRUE(waitFor(future));
    return future.result();
  }

  QTemporaryDir dir_;
  QString opened_;
  XdgLauncherOptions options_;
};

TEST_F(XdgLauncherTest, CanLaunchFollowsTheDesktopsRegisteredHandlers) {
  XdgUrlLauncher launcher(options_);
  EXPECT_TRUE(answer(launcher.canLaunch(QUrl("tel:+9647701234567"))));
  EXPECT_TRUE(answer(launcher.canLaunch(QUrl("https://example.org/"))));
  // No handler installed: callers fall back to the web link.
  EXPECT_FALSE(answer(launcher.canLaunch(QUrl("whatsapp://send?phone=9647701234567"))));
  // A refused scheme is never looked up, even when the desktop knows a handler for it.
  writeFile("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/file=fakebrowser.desktop\n");
  EXPECT_FALSE(answer(launcher.canLaunch(QUrl("file:///etc/passwd"))));
  EXPECT_TRUE(openedLinks().isEmpty()) << "canLaunch must open nothing";
}

TEST_F(XdgLauncherTest, LaunchHandsAllowedLinksToTheOpenerAndRefusesTheRest) {
  XdgUrlLauncher launcher(options_);
  EXPECT_TRUE(answer(launcher.launch(QUrl("tel:+9647701234567"))));
  EXPECT_TRUE(answer(launcher.launch(QUrl("https://example.org/a b?text=x y"))));
  EXPECT_FALSE(answer(launcher.launch(QUrl("whatsapp://send?phone=9647701234567"))));  // no handler
  EXPECT_FALSE(answer(launcher.launch(QUrl("file:///etc/passwd"))));
  EXPECT_FALSE(answer(launcher.launch(QUrl("https://user:pw@example.org/"))));

  ASSERT_TRUE(QTest::qWaitFor([this] { return openedLinks().size() >= 2; }, 10000));
  QTest::qWait(200);  // a stray third opening would show here
  QStringList opened = openedLinks();
  opened.sort();
  // The opener gets each link fully encoded, as one argument.
  EXPECT_EQ(opened, (QStringList{"https://example.org/a%20b?text=x%20y", "tel:+9647701234567"}));
}

TEST_F(XdgLauncherTest, AnOpenerThatCannotBeStartedIsAFailureOfTheLauncher) {
  options_.xdgOpen = QDir(dir_.path()).filePath("bin/no-such-opener");
  XdgUrlLauncher launcher(options_);
  auto failure = failureOf<UrlLauncherError>(launcher.launch(QUrl("tel:07701234567")));
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(std::string(failure->what()).find("no-such-opener"), std::string::npos);
}

TEST_F(XdgLauncherTest, WithoutTheLookupToolNoSchemeHasAHandler) {
  options_.xdgMime = QDir(dir_.path()).filePath("bin/no-such-xdg-mime");
  XdgUrlLauncher launcher(options_);
  EXPECT_FALSE(answer(launcher.canLaunch(QUrl("tel:07701234567"))));
  EXPECT_FALSE(answer(launcher.launch(QUrl("https://example.org/"))));
  QTest::qWait(100);
  EXPECT_TRUE(openedLinks().isEmpty());
}

TEST_F(XdgLauncherTest, ALookupThatHangsEndsAtItsTimeLimit) {
  writeFile("bin/stuck-xdg-mime", "#!/bin/sh\nexec sleep 30\n");
  QFile::setPermissions(QDir(dir_.path()).filePath("bin/stuck-xdg-mime"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  options_.xdgMime = QDir(dir_.path()).filePath("bin/stuck-xdg-mime");
  options_.lookupTimeoutMs = 200;
  XdgUrlLauncher launcher(options_);
  EXPECT_FALSE(answer(launcher.canLaunch(QUrl("tel:07701234567"))));
}

}  // namespace
