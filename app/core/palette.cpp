#include "core/palette.h"

#include "core/vantor_app.h"

namespace vantor {

Palette::Palette(QObject* parent) : QObject(parent) {
  connect(&VantorApp::instance(), &VantorApp::themeModeChanged, this, &Palette::changed);
}

bool Palette::isDarkMode() const { return VantorApp::themeMode() == ThemeMode::dark; }

QColor Palette::primary() const { return isDarkMode() ? QColor(0xFF64B5F6) : QColor(0xFF1976D2); }
QColor Palette::secondary() const { return isDarkMode() ? QColor(0xFF31D0AA) : QColor(0xFF00A884); }
// Text and icons drawn on the primary colour.
QColor Palette::onPrimary() const { return isDarkMode() ? QColor(0xFF003258) : QColor(Qt::white); }
QColor Palette::pageBackground() const { return isDarkMode() ? QColor(0xFF101820) : QColor(0xFFF6F9FD); }
QColor Palette::splashBackground() const { return isDarkMode() ? QColor(0xFF050B16) : QColor(0xFFF6F9FD); }
QColor Palette::cardColor() const { return isDarkMode() ? QColor(0xFF172332) : QColor(Qt::white); }
QColor Palette::cardBorder() const { return isDarkMode() ? QColor(0xFF2B3C4E) : QColor(0xFFCFD8DC); }
QColor Palette::fieldFill() const { return isDarkMode() ? QColor(0xFF172332) : QColor(Qt::white); }
QColor Palette::bodyText() const { return isDarkMode() ? QColor(Qt::white) : QColor(0xFF111827); }
// Content drawn on surfaces: the scheme's on-surface colour.
QColor Palette::primaryTextColor() const { return isDarkMode() ? QColor(0xFFE1E2E8) : QColor(0xFF1A1C1E); }
QColor Palette::secondaryTextColor() const { return isDarkMode() ? QColor(0xFFCFD8DC) : QColor(0xFF455A64); }
QColor Palette::mutedTextColor() const { return isDarkMode() ? QColor(0xFFE0E0E0) : QColor(0xFF616161); }

QColor Palette::adaptiveSurfaceColor(const QColor& dark, const QColor& light) const {
  return isDarkMode() ? dark : light;
}

}  // namespace vantor
