#include "ui/app_colors.h"

#include <QJSEngine>

namespace vantor {

AppColors& AppColors::instance() {
  static AppColors* colors = new AppColors();  // lives for the whole process
  return *colors;
}

AppColors* AppColors::create(QQmlEngine*, QJSEngine*) {
  QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
  return &instance();
}

void AppColors::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit changed();
}

QColor AppColors::barPlain() const { return isDarkMode() ? QColor(0xFFE1E2E8) : QColor(0xFF2F3033); }
QColor AppColors::barPlainText() const { return isDarkMode() ? QColor(0xFF1A1C1E) : QColor(0xFFF1F0F4); }

QColor AppColors::primary() const { return isDarkMode() ? QColor(0xFF64B5F6) : QColor(0xFF1976D2); }
QColor AppColors::secondary() const { return isDarkMode() ? QColor(0xFF31D0AA) : QColor(0xFF00A884); }
// Text and icons drawn on the primary colour.
QColor AppColors::onPrimary() const { return isDarkMode() ? QColor(0xFF003258) : QColor(Qt::white); }
QColor AppColors::pageBackground() const { return isDarkMode() ? QColor(0xFF101820) : QColor(0xFFF6F9FD); }
QColor AppColors::splashBackground() const { return isDarkMode() ? QColor(0xFF050B16) : QColor(0xFFF6F9FD); }
QColor AppColors::cardColor() const { return isDarkMode() ? QColor(0xFF172332) : QColor(Qt::white); }
QColor AppColors::cardBorder() const { return isDarkMode() ? QColor(0xFF2B3C4E) : QColor(0xFFCFD8DC); }
QColor AppColors::fieldFill() const { return isDarkMode() ? QColor(0xFF172332) : QColor(Qt::white); }
QColor AppColors::bodyText() const { return isDarkMode() ? QColor(Qt::white) : QColor(0xFF111827); }
// Content drawn on surfaces: the scheme's on-surface colour.
QColor AppColors::primaryTextColor() const { return isDarkMode() ? QColor(0xFFE1E2E8) : QColor(0xFF1A1C1E); }
QColor AppColors::secondaryTextColor() const {
  return isDarkMode() ? QColor(0xFFCFD8DC) : QColor(0xFF455A64);
}
QColor AppColors::mutedTextColor() const { return isDarkMode() ? QColor(0xFFE0E0E0) : QColor(0xFF616161); }

QColor AppColors::failureText() const { return isDarkMode() ? QColor(0xFFEF9A9A) : QColor(0xFFB71C1C); }
QColor AppColors::successText() const { return isDarkMode() ? QColor(0xFF81C784) : QColor(0xFF1B5E20); }
QColor AppColors::accentText() const { return isDarkMode() ? QColor(0xFF64B5F6) : QColor(0xFF1565C0); }
QColor AppColors::hintText() const { return isDarkMode() ? QColor(0xFF9AA5B1) : QColor(0xFF6B7280); }

QColor AppColors::adaptiveSurfaceColor(const QColor& dark, const QColor& light) const {
  return isDarkMode() ? dark : light;
}

}  // namespace vantor
