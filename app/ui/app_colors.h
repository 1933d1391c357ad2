// Colours that follow the light or dark theme in force (not the system's setting), shared by
// every screen.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace vantor {

class AppColors : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ isDarkMode NOTIFY changed)
  Q_PROPERTY(QColor primary READ primary NOTIFY changed)
  Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
  Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
  Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY changed)
  Q_PROPERTY(QColor splashBackground READ splashBackground NOTIFY changed)
  Q_PROPERTY(QColor cardColor READ cardColor NOTIFY changed)
  Q_PROPERTY(QColor cardBorder READ cardBorder NOTIFY changed)
  Q_PROPERTY(QColor fieldFill READ fieldFill NOTIFY changed)
  Q_PROPERTY(QColor bodyText READ bodyText NOTIFY changed)
  Q_PROPERTY(QColor primaryTextColor READ primaryTextColor NOTIFY changed)
  Q_PROPERTY(QColor secondaryTextColor READ secondaryTextColor NOTIFY changed)
  Q_PROPERTY(QColor mutedTextColor READ mutedTextColor NOTIFY changed)
  // Red, green and the primary blue as text and icons on the theme's pages, cards and their
  // tinted grounds (the fills above are too dark for that in the dark theme, and the primary blue
  // too light on tinted grounds in the light one).
  Q_PROPERTY(QColor failureText READ failureText NOTIFY changed)
  Q_PROPERTY(QColor successText READ successText NOTIFY changed)
  Q_PROPERTY(QColor accentText READ accentText NOTIFY changed)
  // What a field shows until something is typed.
  Q_PROPERTY(QColor hintText READ hintText NOTIFY changed)
  // Message bars by kind: the theme's own, success, failure, notice, information. Each kind's
  // colour also serves as a ground for white text elsewhere (the orange of the selected orders,
  // say).
  Q_PROPERTY(QColor barPlain READ barPlain NOTIFY changed)
  Q_PROPERTY(QColor barPlainText READ barPlainText NOTIFY changed)
  Q_PROPERTY(QColor success READ success CONSTANT)
  Q_PROPERTY(QColor failure READ failure CONSTANT)
  Q_PROPERTY(QColor notice READ notice CONSTANT)
  Q_PROPERTY(QColor info READ info CONSTANT)

 public:
  // The process's colours; QML's `AppColors` singleton.
  static AppColors& instance();
  static AppColors* create(QQmlEngine*, QJSEngine*);

  // The theme in force changed.
  void setDark(bool dark);

  bool isDarkMode() const { return dark_; }
  QColor primary() const;
  QColor secondary() const;
  QColor onPrimary() const;
  QColor pageBackground() const;
  QColor splashBackground() const;
  QColor cardColor() const;
  QColor cardBorder() const;
  QColor fieldFill() const;
  QColor bodyText() const;
  QColor primaryTextColor() const;
  QColor secondaryTextColor() const;
  QColor mutedTextColor() const;
  QColor failureText() const;
  QColor successText() const;
  QColor accentText() const;
  QColor hintText() const;
  QColor barPlain() const;
  QColor barPlainText() const;
  QColor success() const { return QColor(0xFF2E7D32); }
  QColor failure() const { return QColor(0xFFC62828); }
  QColor notice() const { return QColor(0xFFC25100); }
  QColor info() const { return QColor(0xFF546E7A); }
  // For C++. A QML binding that calls it is not evaluated again when the theme changes: QML
  // writes `AppColors.dark ? dark : light` instead.
  Q_INVOKABLE QColor adaptiveSurfaceColor(const QColor& dark, const QColor& light) const;

 signals:
  void changed();

 private:
  AppColors() = default;
  bool dark_ = false;
};

}  // namespace vantor
