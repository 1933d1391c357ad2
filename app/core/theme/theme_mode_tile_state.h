// The light and dark switch.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "ui/screen_state.h"

namespace vantor {

class ThemeModeTileState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool dark READ dark NOTIFY changed)

 public:
  explicit ThemeModeTileState(QObject* parent = nullptr);

  bool dark() const;

  // The switch was turned on (dark) or off (light): the whole program changes at once and the
  // choice is stored; a bar says so when the disk did not take it.
  Q_INVOKABLE void toggle(bool dark);

  static QString themeNotKeptMessage();

 signals:
  void changed();

 private:
  QCoro::Task<> setTheme(bool dark);
};

}  // namespace vantor
