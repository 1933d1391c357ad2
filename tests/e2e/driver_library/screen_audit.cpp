#include "screen_audit.h"

#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace vantor::e2e {

namespace {

double channel(double value) {
  value /= 255.0;
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

int distance(QRgb a, QRgb b) {
  return std::max(
      {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

double effectiveOpacity(const QQuickItem* item) {
  double opacity = 1;
  for (const QQuickItem* at = item; at; at = at->parentItem()) opacity *= at->opacity();
  return opacity;
}

// The part of the item that can show: inside every clipping item around it and the window.
QRectF shownRect(QQuickItem* item, const QRectF& rect) {
  QRectF shown = item->mapRectToScene(rect);
  for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
    if (at->clip()) shown &= at->mapRectToScene(at->boundingRect());
  }
  if (QQuickWindow* window = item->window()) shown &= QRectF(QPointF(0, 0), QSizeF(window->size()));
  return shown;
}

bool isTextItem(const QQuickItem* item) {
  return item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
         item->inherits("QQuickTextEdit");
}

bool isEditableField(const QQuickItem* item) {
  if (!item->inherits("QQuickTextInput") && !item->inherits("QQuickTextEdit")) return false;
  return !item->property("readOnly").toBool();
}

// Where an item is, for a person reading the failure: its own object name or class, and the
// nearest named items around it.
QString describe(const QQuickItem* item) {
  QStringList names;
  for (const QQuickItem* at = item; at && names.size() < 4; at = at->parentItem()) {
    if (at == item || !at->objectName().isEmpty())
      names << (at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className())
                                           : at->objectName());
  }
  return names.join(QStringLiteral(" < "));
}

QString hex(const QColor& colour) { return colour.name(QColor::HexRgb).toUpper(); }

struct Walk {
  QQuickWindow* window;
  QImage picture;
  double pixelRatio = 1;
  bool everything = false;
  bool rightToLeft = false;
  int measured = 0;
  QJsonArray texts;
  QJsonArray failures;
  QJsonArray layout;

  void visit(QQuickItem* item, const QQuickItem* skip) {
    if (item == skip || !item->isVisible()) return;
    if (isTextItem(item)) measureText(item);
    if (isEditableField(item)) checkField(item);
    if (item->inherits("QQuickScrollBar")) checkScrollBar(item);
    for (QQuickItem* child : item->childItems()) visit(child, skip);
  }

  void measureText(QQuickItem* item) {
    const QString text = item->property("text").toString();
    if (text.trimmed().isEmpty() || !item->isEnabled()) return;
    const double opacity = effectiveOpacity(item);
    const QColor colour = item->property("color").value<QColor>();
    if (opacity * colour.alphaF() < 0.02) return;
    const QRectF shown = shownRect(item, item->boundingRect());
    if (shown.width() < 2 || shown.height() < 2) return;
    const QRect area(std::floor(shown.left() * pixelRatio), std::floor(shown.top() * pixelRatio),
                     std::ceil(shown.width() * pixelRatio), std::ceil(shown.height() * pixelRatio));
    const TextSample sample = sampleText(picture, area, colour, opacity);
    if (!sample.seen) return;  // under something else
    ++measured;
    const QFont font = item->property("font").value<QFont>();
    const double pixelSize = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    const bool bold = font.weight() >= QFont::DemiBold;
    const double ratio = contrastRatio(sample.foreground, sample.background);
    const double required = requiredContrast(pixelSize, bold);
    QJsonObject entry{{"item", describe(item)},
                      {"text", text.left(40)},
                      {"colour", hex(sample.foreground)},
                      {"background", hex(sample.background)},
                      {"ratio", std::round(ratio * 100) / 100},
                      {"required", required},
                      {"pixelSize", pixelSize},
                      {"bold", bold},
                      {"x", shown.x()},
                      {"y", shown.y()}};
    if (ratio + 1e-9 < required) failures.append(entry);
    if (everything) texts.append(entry);
  }

  void checkField(QQuickItem* item) {
    if (!rightToLeft || !item->isEnabled() || effectiveOpacity(item) < 0.02) return;
    const int alignment = item->property("effectiveHorizontalAlignment").toInt();
    if (alignment == Qt::AlignLeft)
      layout.append(QJsonObject{{"fault", "a field that starts at the left in a right-to-left window"},
                                {"item", describe(item)},
                                {"text", item->property("text").toString().left(40)}});
  }

  void checkScrollBar(QQuickItem* bar) {
    auto* thumb = bar->property("contentItem").value<QQuickItem*>();
    if (!thumb || !thumb->isVisible() || effectiveOpacity(thumb) < 0.02 || bar->height() <= 0) return;
    if (shownRect(bar, bar->boundingRect()).isEmpty()) return;
    if (bar->property("size").toDouble() >= 0.999)
      layout.append(QJsonObject{{"fault", "a scroll bar shows where there is nothing to scroll"},
                                {"item", describe(bar)}});
  }
};

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double requiredContrast(double pixelSize, bool bold) {
  const bool large = pixelSize >= 24 || (bold && pixelSize >= 18.66);
  return large ? 3.0 : 4.5;
}

TextSample sampleText(const QImage& picture, const QRect& area, const QColor& colour, double opacity) {
  TextSample sample;
  const QRect inside = area & picture.rect();
  if (inside.isEmpty()) return sample;
  const QRgb declared = colour.rgb() | 0xFF000000u;
  QHash<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[line[x] | 0xFF000000u];
  }
  // The background: what most of the rectangle shows once the glyphs themselves (pixels of about
  // the text's colour) are left out; a shaded background counts by colours of about the same
  // shade, of which the most frequent one stands for them all.
  const auto shade = [](QRgb rgb) {
    return (qRed(rgb) >> 4) << 8 | (qGreen(rgb) >> 4) << 4 | (qBlue(rgb) >> 4);
  };
  QHash<int, int> shades;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (distance(it.key(), declared) > 24) shades[shade(it.key())] += it.value();
  QRgb background = declared;  // nothing but the text's colour: it stands on itself
  if (!shades.isEmpty()) {
    int commonShade = -1, most = -1;
    for (auto it = shades.cbegin(); it != shades.cend(); ++it)
      if (it.value() > most) std::tie(most, commonShade) = std::make_pair(it.value(), it.key());
    most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
      if (shade(it.key()) == commonShade && distance(it.key(), declared) > 24 && it.value() > most)
        std::tie(most, background) = std::make_pair(it.value(), it.key());
  }
  const double alpha = colour.alphaF() * opacity;
  const auto mix = [&](int front, int back) {
    return static_cast<int>(std::lround(front * alpha + back * (1 - alpha)));
  };
  const QRgb foreground = qRgb(mix(colour.red(), qRed(background)), mix(colour.green(), qGreen(background)),
                               mix(colour.blue(), qBlue(background)));
  sample.background = QColor(background);
  sample.foreground = QColor(foreground);
  // Glyphs are smoothed at their edges: some pixel comes near the text's colour where it shows.
  const int near = std::max(24, distance(foreground, background) * 35 / 100);
  for (auto it = counts.cbegin(); it != counts.cend() && !sample.seen; ++it)
    sample.seen = distance(it.key(), foreground) <= near;
  return sample;
}

QJsonObject auditWindow(QQuickWindow* window, bool everything) {
  Walk walk;
  walk.window = window;
  walk.picture = window->grabWindow().convertToFormat(QImage::Format_RGB32);
  walk.pixelRatio = walk.picture.devicePixelRatio();
  walk.everything = everything;
  walk.rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;

  // A popup (a dialog, a sheet) covers the page: only the one on top is looked at then.
  QQuickItem* content = window->contentItem();
  QQuickItem* overlay = nullptr;
  for (QQuickItem* child : content->childItems())
    if (child->inherits("QQuickOverlay")) overlay = child;
  QQuickItem* topPopup = nullptr;
  if (overlay) {
    QList<QQuickItem*> popups;
    for (QQuickItem* child : overlay->childItems())
      if (child->inherits("QQuickPopupItem") && child->isVisible() && child->opacity() > 0.02)
        popups << child;
    std::stable_sort(popups.begin(), popups.end(),
                     [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    if (!popups.isEmpty()) topPopup = popups.last();
  }
  if (topPopup)
    walk.visit(topPopup, nullptr);
  else
    walk.visit(content, overlay);

  QJsonObject answer{{"measured", walk.measured}, {"failures", walk.failures}, {"layout", walk.layout}};
  if (everything) answer["texts"] = walk.texts;
  return answer;
}

}  // namespace vantor::e2e
