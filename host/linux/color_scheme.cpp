/*
 * Learns the desktop's color scheme over the session bus in two ways that write the same field:
 * one asynchronous read at construction and a subscription to later changes. Both unwrap the D-Bus
 * variant to a number and map it to dark, light or nothing. Without a session bus the watcher
 * stays silent and holds no preference.
 */
#include "color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kAppearance = "org.freedesktop.appearance";
constexpr auto kColorScheme = "color-scheme";

std::optional<unsigned> unsignedFrom(QVariant value) {
  // Read answers a variant inside a variant; SettingChanged a plain one.
  while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  bool ok = false;
  // toUInt clears ok for content that is no number, so such a value counts as absent rather than
  // as 0.
  const unsigned number = value.toUInt(&ok);
  return ok ? std::optional(number) : std::nullopt;
}

}  // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribed before the read is sent, so that a change between the two is not missed.
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  // Asked without waiting: the portal may take a while to start, and the window need not wait
  // for its title bar's look.
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
  call << QString(kAppearance) << QString(kColorScheme);
  // The call times out after 500 ms; finished then comes with an error reply and the preference
  // stays unset.
  auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call, 500), this);
  connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusMessage reply = done->reply();
    // A change reported meanwhile is newer than this answer.
    if (changeSeen_ || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    prefersDark_ = fromPortalValue(unsignedFrom(reply.arguments().first()));
    if (prefersDark_) emit changed();
  });
}

std::optional<bool> ColorSchemeWatcher::fromPortalValue(std::optional<unsigned> value) {
  if (!value) return std::nullopt;
  if (*value == 1) return true;
  if (*value == 2) return false;
  return std::nullopt;
}

void ColorSchemeWatcher::onSettingChanged(const QString& nameSpace, const QString& key,
                                          const QDBusVariant& value) {
  if (nameSpace != kAppearance || key != kColorScheme) return;
  // Set even when the new value maps to nothing, so that a late answer to the read cannot bring
  // back an older preference.
  changeSeen_ = true;
  prefersDark_ = fromPortalValue(unsignedFrom(value.variant()));
  emit changed();
}
