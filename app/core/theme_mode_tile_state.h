// The light and dark switch: its texts follow the theme and the language in force.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vantor {

class ThemeModeTileState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)

 public:
  explicit ThemeModeTileState(QObject* parent = nullptr);

  bool dark() const;
  QString title() const;
  QString subtitle() const;

  // The switch was turned on (dark) or off (light).
  Q_INVOKABLE void toggle(bool dark);

 signals:
  void changed();
};

}  // namespace vantor
