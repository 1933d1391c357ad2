#include "screen_audit.h"

#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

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

bool isAction(const QQuickItem* item) {
  return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || isEditableField(item);
}

// Whether a view shows a vertical scroll bar beside its content: its own, or that of the scroll
// view around it.
bool showsScrollBar(QQuickItem* view) {
  QList<QQuickItem*> around = view->childItems();
  if (view->parentItem() && view->parentItem()->inherits("QQuickScrollView"))
    around += view->parentItem()->childItems();
  for (QQuickItem* child : around) {
    if (!child->inherits("QQuickScrollBar") || !child->isVisible()) continue;
    if (child->property("orientation").toInt() != Qt::Vertical) continue;
    auto* thumb = child->property("contentItem").value<QQuickItem*>();
    if (thumb && thumb->isVisible() && effectiveOpacity(thumb) > 0.02 &&
        child->property("size").toDouble() < 1)
      return true;
  }
  return false;
}

// Why a control cannot be reached, or an empty text when it can: it must show inside the window,
// or inside a view that scrolls to it with a scroll bar that says so, the view itself reachable
// in the same way. A clipping item that is no view hides what lies outside it for good.
QString unreachable(QQuickItem* item) {
  // The item's own rectangle: a text's bounding rectangle is that of its text.
  QRectF rect(0, 0, item->width(), item->height());
  QQuickItem* in = item;
  constexpr qreal slack = 1;
  for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
    if (at->inherits("QQuickFlickable")) {
      auto* content = at->property("contentItem").value<QQuickItem*>();
      if (!content) continue;
      const QRectF inContent = in->mapRectToItem(content, rect);
      const qreal originX = at->property("originX").toReal(), originY = at->property("originY").toReal();
      const QRectF extent(originX, originY, std::max(at->width(), at->property("contentWidth").toReal()),
                          std::max(at->height(), at->property("contentHeight").toReal()));
      if (!extent.adjusted(-slack, -slack, slack, slack).contains(inContent))
        return QStringLiteral("an action outside what its view scrolls to");
      const QRectF shown = in->mapRectToItem(at, rect);
      const bool inside = shown.top() >= -slack && shown.bottom() <= at->height() + slack;
      if (!inside && !showsScrollBar(at))
        return QStringLiteral("an action out of sight in a view without a scroll bar");
      if (shown.left() < -slack || shown.right() > at->width() + slack)
        return QStringLiteral("an action cut off at the side of its view");
      // From here on it is the view that must be reachable.
      in = at;
      rect = QRectF(0, 0, at->width(), at->height());
    } else if (at->clip()) {
      const QRectF shown = in->mapRectToItem(at, rect);
      if (!QRectF(0, 0, at->width(), at->height()).adjusted(-slack, -slack, slack, slack).contains(shown))
        return QStringLiteral("an action cut off by what holds it");
    }
  }
  const QRectF inWindow = in->mapRectToScene(rect);
  const QRectF window(QPointF(0, 0), QSizeF(item->window()->size()));
  if (!window.adjusted(-slack, -slack, slack, slack).contains(inWindow))
    return QStringLiteral("an action outside the window");
  return {};
}

// The painted part of a text item, in its own coordinates: its content where its alignment puts it.
QRectF paintedText(const QQuickItem* item) {
  const qreal width = std::min<qreal>(item->property("contentWidth").toReal(), item->width());
  qreal left = 0;
  switch (item->property("effectiveHorizontalAlignment").toInt()) {
    case Qt::AlignRight:
      left = item->width() - width;
      break;
    case Qt::AlignHCenter:
      left = (item->width() - width) / 2;
      break;
    default:
      break;
  }
  return QRectF(left, 0, width, item->height());
}

// The entry of a list that holds the item (a row of a drop-down's or a menu's list), or null. A
// dialog's row of buttons is a list too, but of buttons, whose texts stand centred.
QQuickItem* listRow(QQuickItem* item) {
  for (QQuickItem* at = item; at && at->parentItem(); at = at->parentItem()) {
    QQuickItem* list = at->parentItem()->parentItem();
    if (list && list->inherits("QQuickItemView"))
      return at->inherits("QQuickItemDelegate") || at->inherits("QQuickMenuItem") ? at : nullptr;
  }
  return nullptr;
}

struct Walk {
  QQuickWindow* window;
  QImage picture;
  double pixelRatio = 1;
  bool everything = false;
  bool rightToLeft = false;
  int measured = 0;
  bool inPopup = false;
  QJsonArray texts;
  QJsonArray failures;
  QJsonArray layout;

  void visit(QQuickItem* item, const QQuickItem* skip) {
    if (item == skip || !item->isVisible()) return;
    if (isTextItem(item)) measureText(item);
    if (isEditableField(item)) checkField(item);
    if (isAction(item)) checkReachable(item);
    if (inPopup && rightToLeft && isTextItem(item)) checkListRow(item);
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

  void checkReachable(QQuickItem* item) {
    if (!item->isEnabled() || effectiveOpacity(item) < 0.02 || item->width() < 1 || item->height() < 1)
      return;
    const QString fault = unreachable(item);
    if (fault.isEmpty()) return;
    const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    layout.append(QJsonObject{{"fault", fault},
                              {"item", describe(item)},
                              {"text", item->property("text").toString().left(40)},
                              {"rect", QJsonArray{at.x(), at.y(), at.width(), at.height()}}});
  }

  // A row of a popup's list (a drop-down's, a menu's) starts at the reading start: in the
  // right-to-left layout its text stands at the row's right, not its left.
  void checkListRow(QQuickItem* item) {
    if (item->property("text").toString().trimmed().isEmpty() || effectiveOpacity(item) < 0.02) return;
    QQuickItem* row = listRow(item);
    if (!row) return;
    const QRectF text = item->mapRectToItem(row, paintedText(item));
    const qreal before = row->width() - text.right(), after = text.left();
    if (before > after + 2)
      layout.append(QJsonObject{{"fault", "a list entry that starts at the left in a right-to-left window"},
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

  // The open popups from the top down: a modal one (a dialog, a sheet) veils everything below
  // it, so the walk stops there; a drop-down's list, a menu or a tip is looked at together with
  // what shows around it.
  QQuickItem* content = window->contentItem();
  QQuickItem* overlay = nullptr;
  for (QQuickItem* child : content->childItems())
    if (child->inherits("QQuickOverlay")) overlay = child;
  QList<QQuickItem*> popups;
  if (overlay) {
    for (QQuickItem* child : overlay->childItems())
      if (child->inherits("QQuickPopupItem") && child->isVisible() && child->opacity() > 0.02)
        popups << child;
    // Painted in the order of their z, and of their opening where that is the same: the last
    // one stands on top.
    std::stable_sort(popups.begin(), popups.end(),
                     [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    std::reverse(popups.begin(), popups.end());
  }
  bool veiled = false;
  for (QQuickItem* popup : popups) {
    walk.inPopup = true;
    walk.visit(popup, nullptr);
    // The item's parent object is its popup.
    const QObject* owner = popup->parent();
    if (owner && (owner->property("modal").toBool() || owner->property("dim").toBool())) {
      veiled = true;
      break;
    }
  }
  walk.inPopup = false;
  if (!veiled) walk.visit(content, overlay);

  QJsonObject answer{{"measured", walk.measured}, {"failures", walk.failures}, {"layout", walk.layout}};
  if (everything) answer["texts"] = walk.texts;
  return answer;
}

}  // namespace vantor::e2e
