// What the end-to-end tests check on every screen they look at, from the window's own picture and
// its item tree: that every text and icon stands out from what is behind it (open drop-downs,
// menus and tips included), that no scroll bar shows where there is nothing to scroll, that fields
// and the entries of a popup's list follow the reading direction, and that every control can be
// reached: inside the window, or in a view that scrolls to it and shows a scroll bar.
#pragma once

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QRect>

class QQuickWindow;

namespace vantor::e2e {

// The contrast ratio of two opaque colours (1 to 21), from their relative luminance.
double contrastRatio(const QColor& a, const QColor& b);

// What a text looks like in the picture: the colour behind it (the most common colour in its
// rectangle) and whether the picture shows the text there at all (some pixel near its colour,
// drawn over that background); a text hidden under something else is not seen.
struct TextSample {
  QColor background;
  QColor foreground;  // the text's colour as drawn: its own alpha and opacity over the background
  bool seen = false;
};
TextSample sampleText(const QImage& picture, const QRect& area, const QColor& colour, double opacity);

// Large text (24 px, or 18.66 px bold) needs 3:1; any other text and icon 4.5:1.
double requiredContrast(double pixelSize, bool bold);

// The audit of the window as it shows now. With `everything`, the answer lists every text
// measured, not only those that fail.
QJsonObject auditWindow(QQuickWindow* window, bool everything);

}  // namespace vantor::e2e
