#include "core/notify/freedesktop_notifications.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace vantor {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The sound theme's name for the arrival of a message: the desktop's default notification sound.
const QString kSoundName = QStringLiteral("message-new-instant");
// The freedesktop notification urgency "normal".
constexpr uchar kNormalUrgency = 1;
// Let the server decide how long the notification stays.
constexpr int kServerDefaultTimeout = -1;

QCoro::Task<QDBusMessage> callOrThrow(QDBusConnection bus, QDBusMessage message, int timeoutMs) {
  const QDBusPendingCall pending = bus.asyncCall(message, timeoutMs);
  QDBusMessage reply = co_await pending;
  if (reply.type() != QDBusMessage::ReplyMessage) {
    throw DesktopNotificationError((message.member() + QStringLiteral(": ") + reply.errorName() +
                                    QStringLiteral(": ") + reply.errorMessage())
                                       .toStdString());
  }
  co_return reply;
}

QDBusMessage busCall(const QString& method, const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"), method);
  message.setArguments(arguments);
  return message;
}

}  // namespace

FreedesktopNotificationBackend::FreedesktopNotificationBackend(QDBusConnection bus, int callTimeoutMs)
    : bus_(std::move(bus)), callTimeoutMs_(callTimeoutMs) {}

QCoro::Task<bool> FreedesktopNotificationBackend::initialize(DesktopNotificationIdentity identity) {
  if (!bus_.isConnected()) {
    throw DesktopNotificationError((QStringLiteral("no session bus: ") + bus_.lastError().name() +
                                    QStringLiteral(": ") + bus_.lastError().message())
                                       .toStdString());
  }
  // Each message is made before its wait: GCC 12 rejects an initializer list that lives across a
  // co_await.
  const QDBusMessage hasOwner = busCall(QStringLiteral("NameHasOwner"), QVariantList{kService});
  const QDBusMessage owner = co_await callOrThrow(bus_, hasOwner, callTimeoutMs_);
  if (!owner.arguments().value(0).toBool()) {
    const QDBusMessage listStartable = busCall(QStringLiteral("ListActivatableNames"), QVariantList());
    const QDBusMessage startable = co_await callOrThrow(bus_, listStartable, callTimeoutMs_);
    if (!startable.arguments().value(0).toStringList().contains(kService)) co_return false;
  }
  const QDBusMessage getCapabilities =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  const QDBusMessage capabilities = co_await callOrThrow(bus_, getCapabilities, callTimeoutMs_);
  bodyIsMarkup_ = capabilities.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
  appName_ = QString::fromUtf8(identity.displayName);
  desktopEntry_ = QString::fromUtf8(identity.appUserModelId);
  co_return true;
}

QCoro::Task<> FreedesktopNotificationBackend::show(int /*id*/, QString title, QString body) {
  // The server numbers its notifications itself; 0 asks for a new one rather than replacing one.
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  const QVariantMap hints{
      {QStringLiteral("sound-name"), kSoundName},
      {QStringLiteral("desktop-entry"), desktopEntry_},
      {QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency)},
  };
  notify.setArguments({appName_, 0u, QString(), title, bodyIsMarkup_ ? body.toHtmlEscaped() : body,
                       QStringList(), hints, kServerDefaultTimeout});
  co_await callOrThrow(bus_, notify, callTimeoutMs_);
}

}  // namespace vantor
