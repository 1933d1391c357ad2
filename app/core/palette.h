// Colours that follow the light or dark theme in force (not the system's setting), shared by
// every screen.
#pragma once

#include <QColor>
#include <QObject>

namespace vantor {

class Palette : public QObject {
  Q_OBJECT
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

 public:
  explicit Palette(QObject* parent = nullptr);

  bool isDarkMode() const;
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
  Q_INVOKABLE QColor adaptiveSurfaceColor(const QColor& dark, const QColor& light) const;

 signals:
  void changed();
};

}  // namespace vantor
