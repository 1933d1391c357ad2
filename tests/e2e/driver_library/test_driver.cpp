// The end-to-end tests' hands and eyes inside the real program. The tests load this library
// into the program with LD_PRELOAD (the program itself carries no test code); when
// VANTOR_TEST_DRIVER names a local socket, it listens there for one-line commands that find,
// click (scrolled into view first) and grab the view's items by their object names, click a
// point of the window, press keys, tell which item has the keyboard's focus and how its mark
// stands out, enter text, evaluate an expression in the root view's context, choose a file in
// the program's own file dialog, tell where the top-level window and its screen are (and whether
// it is minimised and active), minimise and close the top-level window, count the frames the
// window draws, and audit what the window shows (see screen_audit.h).
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <iostream>

#include "screen_audit.h"

namespace {

QQuickView* findView() {
  for (QWindow* window : QGuiApplication::allWindows()) {
    if (auto* view = qobject_cast<QQuickView*>(window)) return view;
  }
  return nullptr;
}

// The frames the view has drawn since the driver first saw it (counted on the render thread where
// the render loop has one).
std::atomic<qint64> framesDrawn{0};
QPointer<QQuickView> countedView;

void countFrames(QQuickView* view) {
  if (countedView == view) return;
  countedView = view;
  QObject::connect(
      view, &QQuickWindow::frameSwapped, view, [] { ++framesDrawn; }, Qt::DirectConnection);
}

QQuickItem* findVisibleItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name && root->isVisible()) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findVisibleItem(child, name)) return found;
  }
  return nullptr;
}

QQuickItem* findItem(QQuickView* view, const QString& name) {
  // Popups (dialogs) live in the window's overlay, beside the root view.
  return findVisibleItem(view->contentItem(), name);
}

// Scrolls every scroll view around the item so that the item shows, as a user scrolls to a
// control before clicking it.
void bringIntoView(QQuickItem* item) {
  for (QQuickItem* view = item->parentItem(); view; view = view->parentItem()) {
    if (!view->inherits("QQuickFlickable")) continue;
    const QRectF shown = item->mapRectToItem(view, item->boundingRect());
    if (shown.top() >= 0 && shown.bottom() <= view->height()) continue;
    const qreal contentHeight = view->property("contentHeight").toReal();
    const qreal originY = view->property("originY").toReal();
    const qreal wanted = view->property("contentY").toReal() + shown.center().y() - view->height() / 2;
    const qreal highest = originY + qMax<qreal>(0, contentHeight - view->height());
    view->setProperty("contentY", qBound(originY, wanted, highest));
  }
}

// Whether the whole item shows: inside the window and inside every view around it that cuts or
// scrolls what it holds.
bool wholeOnScreen(QQuickView* view, QQuickItem* item) {
  const QRectF rect = item->mapRectToScene(item->boundingRect()).adjusted(1, 1, -1, -1);
  if (!QRectF(QPointF(0, 0), view->size()).contains(rect)) return false;
  for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
    if (!at->clip() && !at->inherits("QQuickFlickable")) continue;
    if (!at->mapRectToScene(at->boundingRect()).contains(rect)) return false;
  }
  return true;
}

// The focus mark as the window shows it: the least contrast, over the middles of its four sides,
// between the mark's line and what lies just outside it (0 where the mark does not show).
double markContrast(QQuickView* view, QQuickItem* mark) {
  const QImage picture = view->grabWindow();
  const qreal scale = picture.width() / qMax<qreal>(1, view->width());
  const QRectF rect = mark->mapRectToScene(mark->boundingRect());
  const qreal line = mark->property("border").value<QObject*>()->property("width").toReal();
  const QPointF centre = rect.center();
  struct Side {
    QPointF onLine, outside;
  };
  const Side sides[] = {
      {{centre.x(), rect.top() + line / 2}, {centre.x(), rect.top() - 2}},
      {{centre.x(), rect.bottom() - line / 2}, {centre.x(), rect.bottom() + 2}},
      {{rect.left() + line / 2, centre.y()}, {rect.left() - 2, centre.y()}},
      {{rect.right() - line / 2, centre.y()}, {rect.right() + 2, centre.y()}},
  };
  double least = 0;
  bool measured = false;
  for (const Side& side : sides) {
    const QPoint on = (side.onLine * scale).toPoint(), out = (side.outside * scale).toPoint();
    if (!picture.rect().contains(on) || !picture.rect().contains(out)) continue;
    const double ratio = vantor::e2e::contrastRatio(picture.pixelColor(on), picture.pixelColor(out));
    least = measured ? std::min(least, ratio) : ratio;
    measured = true;
  }
  return least;
}

QByteArray answer(bool ok, const QJsonObject& body) {
  QJsonObject reply = body;
  reply["ok"] = ok;
  return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray failure(const QString& message) { return answer(false, {{"error", message}}); }

// The program's own window, which holds the view.
QWindow* topLevel(QQuickView* view) {
  QWindow* top = view;
  while (top->parent()) top = top->parent();
  return top;
}

QPointF centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// What `find` and `click` tell of an item: its text, its text's format (Text.PlainText is 0, -1
// for an item that shows no text), whether it is enabled, and its centre in the window.
QJsonObject describe(QQuickItem* item) {
  const QPointF centre = centreOf(item);
  const QVariant format = item->property("textFormat");
  return {{"found", true},
          {"text", item->property("text").toString()},
          {"textFormat", format.isValid() ? format.toInt() : -1},
          {"enabled", item->isEnabled()},
          {"x", centre.x()},
          {"y", centre.y()}};
}

// Whether an item that an action was aimed at is still there and shown after the action.
bool stillShown(const QPointer<QQuickItem>& item) { return item && item->isVisible() && item->window(); }

QByteArray handle(const QByteArray& line) {
  QQuickView* view = findView();
  if (!view) return failure("the view is not there yet");
  countFrames(view);
  const int space = line.indexOf(' ');
  const QByteArray command = space < 0 ? line : line.left(space);
  const QString argument = space < 0 ? QString() : QString::fromUtf8(line.mid(space + 1));

  if (command == "find" || command == "click") {
    QQuickItem* item = findItem(view, argument);
    if (!item) return answer(true, {{"found", false}});
    if (command == "click") bringIntoView(item);
    // Read before the click: the click may take the item away (a card that folds destroys the
    // buttons it held), and the answer tells of the item that was clicked.
    QJsonObject reply = describe(item);
    if (command == "click") {
      const QPointer<QQuickItem> clicked = item;
      // Through the window system's input path, as a real click arrives.
      QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centreOf(item).toPoint());
      reply["shownAfter"] = stillShown(clicked);
    }
    return answer(true, reply);
  }
  if (command == "tap") {
    // "tap <x> <y>": a click at a point of the window, wherever no item is named.
    const QStringList xy = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (xy.size() != 2) return failure("tap needs x and y");
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(xy[0].toInt(), xy[1].toInt()));
    return answer(true, {});
  }
  if (command == "key") {
    // "key <keys>": presses and lets go of keys, as the keyboard sends them ("Tab", "Shift+Tab",
    // "Return", "Shift+Return", "Escape"), through the window system's input path.
    const QKeySequence sequence = QKeySequence::fromString(argument, QKeySequence::PortableText);
    if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) return failure("no such key " + argument);
    Qt::Key key = sequence[0].key();
    const Qt::KeyboardModifiers modifiers = sequence[0].keyboardModifiers();
    // Shift+Tab arrives from the keyboard as Backtab.
    if (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier)) key = Qt::Key_Backtab;
    QTest::keyClick(view, key, modifiers);
    return answer(true, {});
  }
  if (command == "focus") {
    // Which item has the keyboard's focus: the object names on its way up the item tree (its
    // own first), whether all of it shows, and the focus mark's contrast with its surroundings.
    // The item is read before the window is grabbed for the mark: a grab lays the scene out.
    QQuickItem* item = view->activeFocusItem();
    if (!item) return answer(true, {{"item", QJsonValue()}});
    QJsonArray names;
    for (QQuickItem* at = item; at; at = at->parentItem()) {
      if (!at->objectName().isEmpty()) names.append(at->objectName());
    }
    QJsonObject reply{{"item", QString::fromLatin1(item->metaObject()->className())},
                      {"names", names},
                      {"text", item->property("text").toString()},
                      {"shown", wholeOnScreen(view, item)}};
    QQuickItem* mark = findItem(view, QStringLiteral("focusMark"));
    reply["mark"] = mark != nullptr;
    reply["markContrast"] = mark ? markContrast(view, mark) : 0.0;
    return answer(true, reply);
  }
  if (command == "type") {
    // "type <objectName> <text>": focuses the item and types the text as keystrokes; answers with
    // the item's text afterwards (null when the typing took the item away).
    const int gap = argument.indexOf(' ');
    const QString name = gap < 0 ? argument : argument.left(gap);
    const QString text = gap < 0 ? QString() : argument.mid(gap + 1);
    const QPointer<QQuickItem> item = findItem(view, name);
    if (!item) return failure("no visible item " + name);
    item->forceActiveFocus();
    if (item) {
      // As an input method commits text, so that any script arrives whole.
      QInputMethodEvent input;
      input.setCommitString(text);
      QCoreApplication::sendEvent(item, &input);
    }
    return answer(true, {{"text", item ? QJsonValue(item->property("text").toString()) : QJsonValue()},
                         {"shownAfter", stillShown(item)}});
  }
  if (command == "eval") {
    QObject* root = view->rootObject();
    if (!root) return failure("no root view");
    QQmlExpression expression(view->engine()->contextForObject(root), root, argument);
    const QVariant value = expression.evaluate();
    if (expression.hasError()) return failure(expression.error().toString());
    return answer(true, {{"value", QJsonValue::fromVariant(value)}});
  }
  if (command == "frames") {
    // How many frames the window has drawn since the driver first saw it, and whether the focused
    // item is a text field whose cursor blinks now: each turn of it, on or off, draws a frame or
    // two, and `cursorFlashTime` is one blink on and off, in milliseconds.
    QQuickItem* focused = view->activeFocusItem();
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    const bool blinks = focused && focused->property("cursorVisible").toBool() && flash > 0;
    return answer(true, {{"frames", framesDrawn.load()},
                         {"cursorBlinks", blinks},
                         {"cursorFlashTime", flash},
                         {"focus", focused ? focused->objectName() : QString()}});
  }
  if (command == "grab") {
    if (!view->grabWindow().save(argument)) return failure("cannot save " + argument);
    return answer(true, {});
  }
  if (command == "audit") {
    // "audit" or "audit all": the texts that do not stand out, and the layout's faults.
    return answer(true, vantor::e2e::auditWindow(view, argument == QLatin1String("all")));
  }
  if (command == "choose") {
    // "choose <path>": the file picker's own dialog window (shown where the desktop has no file
    // chooser portal) answers with this file, as if the user had picked it.
    for (QWindow* window : QGuiApplication::allWindows()) {
      auto* dialog = qobject_cast<QQuickWindow*>(window);
      if (!dialog || dialog == view || !dialog->isVisible()) continue;
      QQmlContext* context = QQmlEngine::contextForObject(dialog);
      QObject* chooser = context ? context->contextProperty("chooser").value<QObject*>() : nullptr;
      if (!chooser) continue;
      QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection,
                                Q_ARG(QUrl, QUrl::fromLocalFile(argument)));
      return answer(true, {});
    }
    return failure("no file dialog is open");
  }
  if (command == "window") {
    // The top-level window's place, its frame's and its screen's, in the window system's logical
    // pixels, and the scale of its pixels.
    QWindow* top = topLevel(view);
    const auto rect = [](const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; };
    QScreen* screen = top->screen();
    return answer(true, {{"geometry", rect(top->geometry())},
                         {"frame", rect(top->frameGeometry())},
                         {"view", rect(QRect(view->mapToGlobal(QPoint(0, 0)), view->size()))},
                         {"screen", screen ? rect(screen->geometry()) : QJsonArray()},
                         {"available", screen ? rect(screen->availableGeometry()) : QJsonArray()},
                         {"ratio", top->devicePixelRatio()},
                         {"visible", top->isVisible()},
                         {"minimised", bool(top->windowStates() & Qt::WindowMinimized)},
                         {"active", top->isActive()},
                         // The X window's number, to find it among the display's windows.
                         {"id", QString::number(top->winId())}});
  }
  if (command == "minimise") {
    topLevel(view)->showMinimized();
    return answer(true, {});
  }
  if (command == "close") {
    QMetaObject::invokeMethod(topLevel(view), &QWindow::close, Qt::QueuedConnection);
    return answer(true, {});
  }
  return failure("unknown command");
}

void startDriver() {
  const QString path = qEnvironmentVariable("VANTOR_TEST_DRIVER");
  if (path.isEmpty()) return;
  auto* server = new QLocalServer(QCoreApplication::instance());
  QLocalServer::removeServer(path);
  if (!server->listen(path)) {
    std::cerr << "test driver: cannot listen on " << path.toStdString() << "\n";
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
        while (socket->canReadLine()) {
          socket->write(handle(socket->readLine().trimmed()));
          socket->flush();
        }
      });
    }
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
