#include "ui/keyboard_focus.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace vantor {

namespace {

// Room left between a focused item and the edge of the view it is scrolled into.
constexpr qreal kScrollMargin = 8;
// How far the mark stands outside the item, so that it shows on the item's surroundings
// rather than on the item's own fill.
constexpr qreal kMarkOffset = 3;

bool acceptsText(const QQuickItem* item) { return item->flags() & QQuickItem::ItemAcceptsInputMethod; }

bool isButton(const QQuickItem* item) { return item->inherits("QQuickAbstractButton"); }

bool takesTabFocus(const QQuickItem* item) {
  return item->activeFocusOnTab() && item->isVisible() && item->isEnabled();
}

bool holds(const QQuickItem* scope, const QQuickItem* item) {
  return !scope || scope == item || scope->isAncestorOf(item);
}

// Presses and lets go of Space on a button, as the keyboard activates a focused button.
void pressSpace(QQuickItem* button) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(button, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(button, &release);
}

qreal cornerRadius(const QQuickItem* item) {
  const QVariant own = item->property("radius");
  if (own.isValid()) return own.toReal();
  if (auto* background = item->property("background").value<QQuickItem*>()) {
    const QVariant drawn = background->property("radius");
    if (drawn.isValid()) return drawn.toReal();
  }
  return 0;
}

}  // namespace

KeyboardFocus::KeyboardFocus(QObject* parent) : QObject(parent) {}

void KeyboardFocus::watch(QQuickWindow* window) {
  if (window == window_) return;
  if (window_) {
    window_->removeEventFilter(this);
    disconnect(window_, nullptr, this, nullptr);
  }
  window_ = window;
  if (!window) return;
  window->installEventFilter(this);
  connect(window, &QQuickWindow::activeFocusItemChanged, this, &KeyboardFocus::focusChanged);
  // Whatever moved the focused item (a list scrolling, a card growing) shows in the next frame.
  connect(window, &QQuickWindow::afterAnimating, this, &KeyboardFocus::placeMark);
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!keyboardMode_) {
        keyboardMode_ = true;
        placeMark();
      }
      const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
      if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
          !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        return tab(key->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
      }
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        return enter(key);
      }
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
      if (keyboardMode_) {
        keyboardMode_ = false;
        placeMark();
      }
      return false;
    default:
      return false;
  }
}

bool KeyboardFocus::tab(bool forward) {
  orderListRows(window_->contentItem());
  QQuickItem* from = window_->activeFocusItem();
  if (!from) from = window_->contentItem();
  // While a modal dialog is open, the focus goes round inside it.
  QQuickItem* next = nextInChain(from, forward, topModalPopup(window_));
  if (!next) return false;
  next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool KeyboardFocus::enter(QKeyEvent* event) {
  if (delivering_) return false;
  QPointer<QQuickItem> focused = window_->activeFocusItem();
  // On a button, Enter is what Space is.
  if (focused && isButton(focused)) {
    if (focused->isEnabled()) pressSpace(focused);
    return true;
  }
  // Everything else has its own say first (a card opens, the chat's field sends); a dialog's
  // one-line field lets it go by, and the dialog's main button answers it.
  delivering_ = true;
  static_cast<QObject*>(window_.data())->event(event);
  delivering_ = false;
  if (focused && focused->inherits("QQuickTextInput")) {
    if (QQuickItem* button = mainButtonIn(popupOf(focused))) pressSpace(button);
  }
  return true;
}

void KeyboardFocus::focusChanged() {
  QQuickItem* item = window_ ? window_->activeFocusItem() : nullptr;
  if (keyboardMode_ && item) scrollIntoView(item);
  placeMark();
}

void KeyboardFocus::placeMark() {
  QQuickItem* item = window_ ? window_->activeFocusItem() : nullptr;
  bool visible = keyboardMode_ && item && item->activeFocusOnTab() && !acceptsText(item) && item->isVisible();
  QRectF rect;
  qreal radius = 0;
  if (visible) {
    rect = item->mapRectToScene(item->boundingRect())
               .adjusted(-kMarkOffset, -kMarkOffset, kMarkOffset, kMarkOffset);
    // Cut to what the clipping views around the item show (the mark's own width beyond them).
    for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
      if (!at->clip()) continue;
      const QRectF shown = at->mapRectToScene(at->boundingRect());
      rect = rect.intersected(shown.adjusted(-kMarkOffset, -kMarkOffset, kMarkOffset, kMarkOffset));
    }
    // On whole pixels, where its line is drawn in its full colour rather than blended.
    rect = QRectF(QPointF(std::floor(rect.left()), std::floor(rect.top())),
                  QPointF(std::ceil(rect.right()), std::ceil(rect.bottom())));
    visible = rect.width() > 2 * kMarkOffset && rect.height() > 2 * kMarkOffset;
    radius = cornerRadius(item) + kMarkOffset;
  }
  if (!visible) rect = {};
  if (visible == markVisible_ && rect == markRect_ && qFuzzyCompare(radius + 1, markRadius_ + 1)) return;
  markVisible_ = visible;
  markRect_ = rect;
  markRadius_ = radius;
  emit markChanged();
}

namespace {

// The first text field inside `scope` in the order Tab goes; `first` is told the first item
// there that takes the focus at all.
QQuickItem* firstTextField(QQuickItem* scope, QQuickItem** first) {
  *first = nullptr;
  for (QQuickItem* at = KeyboardFocus::nextInChain(scope, true, scope); at && at != *first;
       at = KeyboardFocus::nextInChain(at, true, scope)) {
    if (acceptsText(at)) return at;
    if (!*first) *first = at;
  }
  return nullptr;
}

}  // namespace

void KeyboardFocus::focusFirstIn(QQuickItem* scope) {
  if (!scope) return;
  QQuickItem* first = nullptr;
  QQuickItem* target = firstTextField(scope, &first);
  if (!target) target = mainButtonIn(scope);
  if (!target) target = first;
  if (target) target->forceActiveFocus(Qt::OtherFocusReason);
}

void KeyboardFocus::focusFirstFieldIn(QQuickItem* scope) {
  if (!scope || !scope->window() || topModalPopup(scope->window())) return;
  QQuickItem* first = nullptr;
  QQuickItem* field = firstTextField(scope, &first);
  (field ? field : scope)->forceActiveFocus(Qt::OtherFocusReason);
}

void KeyboardFocus::orderListRows(QQuickItem* root) {
  if (!root || !root->isVisible()) return;
  if (root->inherits("QQuickItemView")) {
    if (auto* content = root->property("contentItem").value<QQuickItem*>()) {
      const bool rightToLeft = root->property("effectiveLayoutDirection").toInt() == Qt::RightToLeft;
      const QList<QQuickItem*> rows = content->childItems();
      QList<QQuickItem*> ordered = rows;
      std::stable_sort(ordered.begin(), ordered.end(), [rightToLeft](QQuickItem* a, QQuickItem* b) {
        if (qRound(a->y()) != qRound(b->y())) return a->y() < b->y();
        return rightToLeft ? a->x() + a->width() > b->x() + b->width() : a->x() < b->x();
      });
      if (ordered != rows) {
        for (qsizetype i = 1; i < ordered.size(); ++i) ordered[i]->stackAfter(ordered[i - 1]);
      }
    }
  }
  for (QQuickItem* child : root->childItems()) orderListRows(child);
}

QQuickItem* KeyboardFocus::nextInChain(QQuickItem* from, bool forward, QQuickItem* scope) {
  if (!from) return nullptr;
  // The chain goes round the whole window; a bound keeps a chain with nothing to take from
  // going round for ever.
  QQuickItem* at = from;
  for (int step = 0; step < 10000; ++step) {
    at = at->nextItemInFocusChain(forward);
    if (!at) return nullptr;
    if (at != from && holds(scope, at) && takesTabFocus(at)) return at;
    if (at == from) return holds(scope, from) && takesTabFocus(from) ? from : nullptr;
  }
  return nullptr;
}

void KeyboardFocus::scrollIntoView(QQuickItem* item) {
  for (QQuickItem* view = item->parentItem(); view; view = view->parentItem()) {
    if (!view->inherits("QQuickFlickable")) continue;
    const QRectF shown = item->mapRectToItem(view, item->boundingRect());
    const qreal height = view->height();
    qreal shift = 0;
    if (shown.top() < kScrollMargin) {
      shift = shown.top() - kScrollMargin;
    } else if (shown.bottom() > height - kScrollMargin) {
      // All of it where it fits, else its top.
      shift = std::min(shown.bottom() - (height - kScrollMargin), shown.top() - kScrollMargin);
    }
    if (qFuzzyIsNull(shift)) continue;
    const qreal originY = view->property("originY").toReal();
    const qreal lowest = originY - view->property("topMargin").toReal();
    const qreal highest =
        originY + view->property("contentHeight").toReal() + view->property("bottomMargin").toReal() - height;
    const qreal contentY = view->property("contentY").toReal();
    view->setProperty("contentY", std::max(lowest, std::min(contentY + shift, std::max(lowest, highest))));
  }
}

QQuickItem* KeyboardFocus::popupOf(QQuickItem* item) {
  for (QQuickItem* at = item; at; at = at->parentItem()) {
    if (at->inherits("QQuickPopupItem")) return at;
  }
  return nullptr;
}

QQuickItem* KeyboardFocus::topModalPopup(QQuickWindow* window) {
  if (!window) return nullptr;
  QQuickItem* top = nullptr;
  for (QQuickItem* layer : window->contentItem()->childItems()) {
    if (!layer->inherits("QQuickOverlay")) continue;
    for (QQuickItem* popup : layer->childItems()) {
      if (popup->inherits("QQuickPopupItem") && popup->isVisible() && popup->parent() &&
          popup->parent()->property("modal").toBool() && (!top || popup->z() >= top->z())) {
        top = popup;
      }
    }
  }
  return top;
}

QQuickItem* KeyboardFocus::mainButtonIn(QQuickItem* scope) {
  if (!scope || !scope->isVisible()) return nullptr;
  for (QQuickItem* child : scope->childItems()) {
    if (isButton(child) && child->isVisible() && child->isEnabled() &&
        child->property("highlighted").toBool()) {
      return child;
    }
    if (QQuickItem* found = mainButtonIn(child)) return found;
  }
  return nullptr;
}

}  // namespace vantor
