// The program's notifications as they run, on a real notification server: dunst on a private
// session bus and an Xvfb display. The process's own notifications find the bus the way the
// program does, through the session's environment.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>
#include <memory>

#include "core/notify/desktop_notifications.h"
#include "private_session_bus.h"
#include "test_cloud.h"

namespace vantor {
namespace {

using testing::PrivateSessionBus;

QDBusMessage dunstCall(const QString& interface, const QString& method, const QVariantList& arguments = {}) {
  QDBusMessage message =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                     QStringLiteral("/org/freedesktop/Notifications"), interface, method);
  message.setArguments(arguments);
  return message;
}

uint displayedCount(QDBusConnection& bus) {
  const QDBusMessage reply =
      bus.call(dunstCall(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                         {QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("displayedLength")}));
  return reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

// dunst's account of the notifications it has closed: one map of texts per notification.
std::vector<QVariantMap> history(QDBusConnection& bus) {
  const QDBusMessage reply =
      bus.call(dunstCall(QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("NotificationListHistory")));
  std::vector<QVariantMap> notifications;
  const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QVariantMap entry;
    list >> entry;
    notifications.push_back(entry);
  }
  list.endArray();
  return notifications;
}

TEST(NotificationServer, TheRequestNotificationAppearsOnARealNotificationServer) {
  std::unique_ptr<PrivateSessionBus> session;
  try {
    session = std::make_unique<PrivateSessionBus>(PrivateSessionBus::Server::dunst);
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  // Before anything in this process reaches for the session bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", session->address().toUtf8());

  testing::await(initializeDesktopNotifications());
  ASSERT_TRUE(desktopNotifications().initialized());
  testing::await(showDesktopNewRequestNotification(QStringLiteral("طلب علاج جديد"),
                                                   QStringLiteral("وصل طلب علاج جديد ضمن نطاق محافظتك.")));
  EXPECT_EQ(desktopNotifications().nextNotificationId(), 2);

  QDBusConnection observer = session->connect(QStringLiteral("observer"));
  ASSERT_TRUE(testing::spinUntil([&] { return displayedCount(observer) == 1; }));
  observer.call(dunstCall(QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("NotificationCloseAll")));
  const std::vector<QVariantMap> shown = history(observer);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].value(QStringLiteral("appname")).toString(), QStringLiteral("Vantor"));
  EXPECT_EQ(shown[0].value(QStringLiteral("summary")).toString(), QStringLiteral("طلب علاج جديد"));
  EXPECT_EQ(shown[0].value(QStringLiteral("body")).toString(),
            QStringLiteral("وصل طلب علاج جديد ضمن نطاق محافظتك."));
}

}  // namespace
}  // namespace vantor
