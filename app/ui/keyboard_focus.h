// The keyboard's way through the window, for a pharmacist who works without the mouse: Tab and
// Shift+Tab in reading order (a list's rows as they stand on screen, a modal dialog's items
// only), Enter on a focused button as Space, Enter in a dialog as its main button, the focused
// item scrolled into view, and the mark that shows which item has the focus. Nothing here
// changes what a click does: a press of the mouse only hides the mark.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

class QKeyEvent;

namespace vantor {

class KeyboardFocus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // The focus mark: shown while the keyboard was used last and an item that takes the focus
  // by Tab has it (text fields show their own focus); its rectangle in the window's
  // coordinates, around the item and cut to what its scroll views show of it.
  Q_PROPERTY(bool markVisible READ markVisible NOTIFY markChanged)
  Q_PROPERTY(QRectF markRect READ markRect NOTIFY markChanged)
  Q_PROPERTY(qreal markRadius READ markRadius NOTIFY markChanged)

 public:
  explicit KeyboardFocus(QObject* parent = nullptr);

  // Starts serving the keys of this window (once; a later call for another window moves).
  Q_INVOKABLE void watch(QQuickWindow* window);
  // Gives the focus to the first text field inside `scope` in reading order, else to its main
  // button (a highlighted one, as a dialog's), else to its first item that takes the focus.
  Q_INVOKABLE void focusFirstIn(QQuickItem* scope);
  // Gives the focus to the first text field inside `scope`, or else to `scope` itself, from
  // where Tab goes on to its first item.
  Q_INVOKABLE void focusFirstFieldIn(QQuickItem* scope);

  bool markVisible() const { return markVisible_; }
  QRectF markRect() const { return markRect_; }
  qreal markRadius() const { return markRadius_; }

  // The steps behind the keys, each on its own for tests.
  // Puts the rows of every list under `root` in the item tree in the order they stand on
  // screen (top to bottom, then in the reading direction), which is the order Tab follows.
  static void orderListRows(QQuickItem* root);
  // The item Tab (forward) or Shift+Tab goes to from `from`; inside `scope` when given.
  static QQuickItem* nextInChain(QQuickItem* from, bool forward, QQuickItem* scope);
  // Scrolls every scroll view around `item` just far enough for all of it to show.
  static void scrollIntoView(QQuickItem* item);
  // The open popup (a dialog, a sheet) that holds `item`; the topmost open modal popup when
  // `item` is null.
  static QQuickItem* popupOf(QQuickItem* item);
  static QQuickItem* topModalPopup(QQuickWindow* window);
  // The highlighted, enabled, visible button inside `scope`: a dialog's main button.
  static QQuickItem* mainButtonIn(QQuickItem* scope);

 signals:
  void markChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool tab(bool forward);
  bool enter(QKeyEvent* event);
  void focusChanged();
  void placeMark();

  QPointer<QQuickWindow> window_;
  bool keyboardMode_ = false;
  bool delivering_ = false;
  bool markVisible_ = false;
  QRectF markRect_;
  qreal markRadius_ = 0;
};

}  // namespace vantor
