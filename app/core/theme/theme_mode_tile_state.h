// The light and dark switch.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace vantor {

class ThemeModeTileState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool dark READ dark NOTIFY changed)

 public:
  explicit ThemeModeTileState(QObject* parent = nullptr);

  bool dark() const;

  // The switch was turned on (dark) or off (light): the whole program changes at once and the
  // choice is stored.
  Q_INVOKABLE void toggle(bool dark);

 signals:
  void changed();
};

}  // namespace vantor
