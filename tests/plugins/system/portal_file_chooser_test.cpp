// The portal chooser against a stand-in portal on a private session bus of its own.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include "future_wait.h"
#include "portal_file_chooser.h"

using namespace vantor::file_picker;

namespace {

// Answers OpenFile with a request object, then sends that request's Response as it is told.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

 public:
  explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}

  uint response = 0;
  QVariantMap results;
  QString parentWindow;
  QString title;
  QVariantMap options;
  int calls = 0;

 public Q_SLOTS:
  QDBusObjectPath OpenFile(const QString& parent, const QString& chooserTitle,
                           const QVariantMap& chooserOptions, const QDBusMessage& message) {
    ++calls;
    parentWindow = parent;
    title = chooserTitle;
    options = chooserOptions;
    const QString sender = message.service().mid(1).replace(u'.', u'_');
    const QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                         chooserOptions.value("handle_token").toString();
    QTimer::singleShot(10, this, [this, path] {
      QDBusMessage signal = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
      signal << response << results;
      bus_.send(signal);
    });
    return QDBusObjectPath(path);
  }

 private:
  QDBusConnection bus_;
};

// The MIME types of the a(sa(us)) filter list.
QStringList filterMimeTypes(const QVariant& value) {
  QStringList types;
  const auto argument = value.value<QDBusArgument>();
  if (argument.currentSignature() != "a(sa(us))") return {"bad signature " + argument.currentSignature()};
  argument.beginArray();
  while (!argument.atEnd()) {
    QString name;
    argument.beginStructure();
    argument >> name;
    argument.beginArray();
    while (!argument.atEnd()) {
      uint kind = 0;
      QString pattern;
      argument.beginStructure();
      argument >> kind >> pattern;
      argument.endStructure();
      if (kind == 1) types << pattern;
    }
    argument.endArray();
    argument.endStructure();
  }
  argument.endArray();
  return types;
}

class PortalFileChooserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = new QProcess;
    daemon_->start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!daemon_->waitForStarted(5000) || !daemon_->waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
  }

  static void TearDownTestSuite() {
    QDBusConnection::disconnectFromBus("portal-side");
    QDBusConnection::disconnectFromBus("program-side");
    daemon_->terminate();
    daemon_->waitForFinished(5000);
    delete daemon_;
  }

  void SetUp() override {
    ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon did not start";
    portalBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "portal-side"));
    programBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "program-side"));
    ASSERT_TRUE(portalBus_->isConnected());
    ASSERT_TRUE(programBus_->isConnected());
  }

  void TearDown() override {
    if (portal_) {
      portalBus_->unregisterObject("/org/freedesktop/portal/desktop");
      portalBus_->unregisterService("org.freedesktop.portal.Desktop");
    }
  }

  FakePortal& startPortal() {
    portal_ = std::make_unique<FakePortal>(*portalBus_);
    EXPECT_TRUE(portalBus_->registerObject("/org/freedesktop/portal/desktop", portal_.get(),
                                           QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(portalBus_->registerService("org.freedesktop.portal.Desktop"));
    return *portal_;
  }

  ChooserOutcome chooseWith(QDBusConnection bus) {
    PortalFileChooser chooser(bus, [] { return QStringLiteral("x11:4a0001"); });
    std::optional<ChooserOutcome> answer;
    chooser.choose("Pick", [&answer](const ChooserOutcome& outcome) { answer = outcome; });
    EXPECT_TRUE(QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000))
        << "no answer from the chooser";
    return answer.value_or(ChooserOutcome{ChooserOutcome::Kind::Failed, {}, "no answer"});
  }

  static inline QProcess* daemon_ = nullptr;
  static inline QString address_;
  std::unique_ptr<QDBusConnection> portalBus_;
  std::unique_ptr<QDBusConnection> programBus_;
  std::unique_ptr<FakePortal> portal_;
};

TEST_F(PortalFileChooserTest, AsksThePortalForOnePictureOfThisWindow) {
  FakePortal& portal = startPortal();
  portal.results = {{"uris", QStringList{"file:///home/pharmacist/Pictures/front%20door.jpg"}}};
  const ChooserOutcome outcome = chooseWith(*programBus_);
  EXPECT_EQ(outcome.kind, ChooserOutcome::Kind::Chosen) << outcome.message.toStdString();
  EXPECT_EQ(outcome.path, "/home/pharmacist/Pictures/front door.jpg");
  EXPECT_EQ(portal.parentWindow, "x11:4a0001");
  EXPECT_EQ(portal.title, "Pick");
  EXPECT_EQ(portal.options.value("multiple").toBool(), false);
  EXPECT_EQ(portal.options.value("modal").toBool(), true);
  EXPECT_FALSE(portal.options.value("handle_token").toString().isEmpty());
  const QStringList types = filterMimeTypes(portal.options.value("filters"));
  EXPECT_TRUE(types.contains("image/jpeg")) << types.join(' ').toStdString();
  EXPECT_TRUE(types.contains("image/png")) << types.join(' ').toStdString();
}

struct ResponseCase {
  const char* name;
  uint response;
  QStringList uris;
  ChooserOutcome::Kind kind;
};

std::ostream& operator<<(std::ostream& os, const ResponseCase& c) { return os << c.name; }

class PortalResponses : public PortalFileChooserTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(PortalResponses, MapToTheChoosersOutcome) {
  FakePortal& portal = startPortal();
  portal.response = GetParam().response;
  portal.results = {{"uris", GetParam().uris}};
  EXPECT_EQ(chooseWith(*programBus_).kind, GetParam().kind);
  EXPECT_EQ(portal.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, PortalResponses,
    ::testing::Values(ResponseCase{"cancelled", 1, {}, ChooserOutcome::Kind::Cancelled},
                      ResponseCase{"ended_otherwise", 2, {}, ChooserOutcome::Kind::Failed},
                      ResponseCase{"no_file", 0, {}, ChooserOutcome::Kind::Cancelled},
                      ResponseCase{
                          "remote_file", 0, {"sftp://server/photo.jpg"}, ChooserOutcome::Kind::Failed}));

TEST_F(PortalFileChooserTest, WithoutAPortalOnTheBusTheChooserIsUnavailable) {
  EXPECT_EQ(chooseWith(*programBus_).kind, ChooserOutcome::Kind::Unavailable);
}

TEST_F(PortalFileChooserTest, WithoutASessionBusTheChooserIsUnavailable) {
  EXPECT_EQ(chooseWith(QDBusConnection("never-connected")).kind, ChooserOutcome::Kind::Unavailable);
}

}  // namespace

#include "portal_file_chooser_test.moc"
