// The desktop's light or dark preference, read from the freedesktop settings portal
// (org.freedesktop.appearance color-scheme) and followed while the program runs.
#pragma once

#include <QDBusVariant>
#include <QObject>
#include <optional>

class ColorSchemeWatcher : public QObject {
  Q_OBJECT

 public:
  explicit ColorSchemeWatcher(QObject* parent = nullptr);

  // True for a dark preference, false for light; nothing when the desktop exposes none (or has
  // not answered yet: `changed` follows its answer).
  std::optional<bool> prefersDark() const { return prefersDark_; }

  // 0 no preference, 1 prefer dark, 2 prefer light (the portal's values).
  static std::optional<bool> fromPortalValue(std::optional<unsigned> value);

 signals:
  void changed();

 private slots:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  std::optional<bool> prefersDark_;
  bool changeSeen_ = false;
};
