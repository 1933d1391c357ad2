// Desktop notifications over D-Bus, against a notification server of the test's own on a
// private session bus: the set-up, the identifiers, what reaches the server, and the failures,
// which are printed and never reach the caller.
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "core/notify/desktop_notifications.h"
#include "core/notify/freedesktop_notifications.h"
#include "fake_notification_server.h"
#include "printed_warnings.h"
#include "private_session_bus.h"
#include "test_cloud.h"

namespace vantor {
namespace {

using testing::FakeNotificationServer;
using testing::PrintedWarnings;
using testing::PrivateSessionBus;

const QString kTitle = QStringLiteral("طلب علاج جديد");
const QString kBody = QStringLiteral("وصل طلب علاج جديد ضمن نطاق محافظتك.");
const QString kSetUpFailed = QStringLiteral("تعذر تهيئة إشعارات ويندوز: ");
const QString kShowFailed = QStringLiteral("تعذر عرض إشعار ويندوز: ");

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  DesktopNotificationsTest() : server_(bus_.connect(QStringLiteral("server"))) {}

  // Notifications of the program, connected to the private bus as a client of its own.
  std::unique_ptr<DesktopNotifications> makeNotifications(int callTimeoutMs = 10000) {
    return std::make_unique<DesktopNotifications>(std::make_unique<FreedesktopNotificationBackend>(
        bus_.connect(QStringLiteral("program")), callTimeoutMs));
  }

  void show(DesktopNotifications& notifications, const QString& title = kTitle, const QString& body = kBody) {
    testing::await(notifications.showDesktopNewRequestNotification(title, body));
  }

  PrivateSessionBus bus_;
  FakeNotificationServer server_;
  PrintedWarnings printed_;
};

TEST_F(DesktopNotificationsTest, ShowsEachNotificationWithTheIdentityTheSoundAndTheNextIdentifier) {
  ASSERT_TRUE(server_.start());
  auto notifications = makeNotifications();
  EXPECT_EQ(notifications->nextNotificationId(), 1);

  testing::await(notifications->initializeDesktopNotifications());
  EXPECT_TRUE(notifications->initialized());
  show(*notifications);
  EXPECT_EQ(notifications->nextNotificationId(), 2);
  show(*notifications, QStringLiteral("استشارة صيدلانية جديدة"),
       QStringLiteral("وصل سؤال جديد من مريض ضمن نطاق محافظتك."));
  EXPECT_EQ(notifications->nextNotificationId(), 3);

  ASSERT_EQ(server_.received.size(), 2u);
  const FakeNotificationServer::Notification& first = server_.received[0];
  EXPECT_EQ(first.appName, QStringLiteral("Vantor"));
  EXPECT_EQ(first.replacesId, 0u);  // a new notification each time, never one replacing another
  EXPECT_EQ(first.appIcon, QString());
  EXPECT_EQ(first.summary, kTitle);
  EXPECT_EQ(first.body, kBody);
  EXPECT_TRUE(first.actions.isEmpty());
  EXPECT_EQ(first.expireTimeout, -1);
  EXPECT_EQ(first.hints.value(QStringLiteral("sound-name")).toString(),
            QStringLiteral("message-new-instant"));
  EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
            QStringLiteral("com.vantor.pharmacist"));
  EXPECT_EQ(first.hints.value(QStringLiteral("urgency")).typeId(), QMetaType::UChar);
  EXPECT_EQ(first.hints.value(QStringLiteral("urgency")).toInt(), 1);
  EXPECT_EQ(server_.received[1].summary, QStringLiteral("استشارة صيدلانية جديدة"));
  // Set up once: the explicit set-up and two notifications asked the server once.
  EXPECT_EQ(server_.capabilityQueries, 1);
  EXPECT_TRUE(printed_.lines().isEmpty()) << printed_.all();
}

TEST_F(DesktopNotificationsTest, TheBodyStaysPlainTextOnServersThatReadMarkup) {
  const QString body = QStringLiteral("<b>a & \"b\"</b> 'c'");
  struct Case {
    QStringList capabilities;
    QString delivered;
  } cases[] = {
      {{QStringLiteral("body")}, body},
      {{QStringLiteral("body"), QStringLiteral("body-markup")},
       QStringLiteral("&lt;b&gt;a &amp; &quot;b&quot;&lt;/b&gt; 'c'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities.join(u',').toStdString());
    server_.capabilities = c.capabilities;
    server_.received.clear();
    ASSERT_TRUE(server_.start());
    auto notifications = makeNotifications();
    show(*notifications, QStringLiteral("<i>title</i>"), body);
    ASSERT_EQ(server_.received.size(), 1u);
    EXPECT_EQ(server_.received[0].body, c.delivered);
    EXPECT_EQ(server_.received[0].summary, QStringLiteral("<i>title</i>"));  // the summary is never markup
    server_.stop();
  }
}

TEST_F(DesktopNotificationsTest, AFailedOrDeclinedSetUpShowsNothingUsesNoIdentifierAndIsTriedAgain) {
  struct Case {
    const char* name;
    bool serverRunning;     // no server on the bus: the desktop declines
    bool failCapabilities;  // the server fails the set-up's question
  } cases[] = {
      {"no notification server", false, false},
      {"the server fails", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintedWarnings printed;
    server_.received.clear();
    server_.failCapabilities = c.failCapabilities;
    if (c.serverRunning) {
      ASSERT_TRUE(server_.start());
    }
    auto notifications = makeNotifications();

    testing::await(notifications->initializeDesktopNotifications());
    show(*notifications);
    EXPECT_FALSE(notifications->initialized());
    EXPECT_EQ(notifications->nextNotificationId(), 1);
    EXPECT_TRUE(server_.received.empty());
    // Each attempt printed its failure, and nothing about the notification that was not shown.
    EXPECT_EQ(printed.startingWith(kSetUpFailed), 2) << printed.all();
    EXPECT_EQ(printed.startingWith(kShowFailed), 0);

    // The desktop is ready now: the next alert sets up and shows, as the first notification.
    server_.failCapabilities = false;
    ASSERT_TRUE(server_.start());
    show(*notifications);
    EXPECT_TRUE(notifications->initialized());
    EXPECT_EQ(server_.received.size(), 1u);
    EXPECT_EQ(notifications->nextNotificationId(), 2);
    server_.stop();
  }
}

TEST_F(DesktopNotificationsTest, AFailedDisplayIsPrintedAndStillUsesItsIdentifier) {
  struct Case {
    const char* name;
    bool failNotify;
    bool silentNotify;
  } cases[] = {
      {"the server refuses", true, false},
      {"the server never answers", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintedWarnings printed;
    server_.failNotify = c.failNotify;
    server_.silentNotify = c.silentNotify;
    server_.received.clear();
    ASSERT_TRUE(server_.start());
    auto notifications = makeNotifications(/*callTimeoutMs=*/300);

    show(*notifications);
    EXPECT_EQ(server_.received.size(), 1u);
    EXPECT_EQ(notifications->nextNotificationId(), 2);
    ASSERT_EQ(printed.startingWith(kShowFailed), 1) << printed.all();
    // The server's own account of the failure follows the prefix.
    EXPECT_TRUE(printed.lines().constLast().contains(c.failNotify ? QStringLiteral("too many notifications")
                                                                  : QStringLiteral("NoReply")))
        << printed.lines().constLast().toStdString();

    // The next one works and gets the next identifier.
    server_.failNotify = server_.silentNotify = false;
    show(*notifications);
    EXPECT_EQ(server_.received.size(), 2u);
    EXPECT_EQ(notifications->nextNotificationId(), 3);
    EXPECT_EQ(printed.startingWith(kShowFailed), 1);
    server_.stop();
  }
}

TEST_F(DesktopNotificationsTest, NotificationsInQuickSuccessionGetDistinctIdentifiers) {
  ASSERT_TRUE(server_.start());
  auto notifications = makeNotifications();
  testing::await(notifications->initializeDesktopNotifications());
  // Both are under way before either is answered.
  QCoro::Task<> first = notifications->showDesktopNewRequestNotification(kTitle, kBody);
  QCoro::Task<> second = notifications->showDesktopNewRequestNotification(kTitle, kBody);
  EXPECT_EQ(notifications->nextNotificationId(), 3);
  testing::await(std::move(first));
  testing::await(std::move(second));
  EXPECT_EQ(server_.received.size(), 2u);
}

}  // namespace
}  // namespace vantor
