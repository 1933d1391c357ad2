/*
 * Builds the native window, the theme watcher, the engine and its view in that order, and ends the
 * engine's side when the window closes. After create the window is still hidden; the next-frame
 * callback shows content and window together. Events are offered to the controller before Qt
 * handles them. A null controller means that the engine's side is not there yet or already gone,
 * so the backend callback, event and destroyController test it first.
 */
#include "main_window.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>

#include "color_scheme.h"
#include "host_common/window_placement.h"
#include "plugin_registrant.h"

MainWindow::MainWindow(VantorEngineProperties project) : project_(project) {}

// Covers a window that goes without a close event; when the controller is already gone, the call
// returns at once.
MainWindow::~MainWindow() { destroyController(); }

bool MainWindow::create(const QString& title, QPoint origin, QSize size, QFuture<void> backendReady) {
  setTitle(title);
  setFlags(Qt::Window);
  // screenAt gives null when the origin lies on no screen; the window then keeps the screen it
  // has.
  if (QScreen* at = QGuiApplication::screenAt(origin)) setScreen(at);
  setGeometry(QRect(origin, size));
  fitScreen();
  QWindow::create();  // the native window exists from here on, still hidden
  // Comes after the native window is created, since the theme is written as a property of that
  // window.
  colorScheme_ = new ColorSchemeWatcher(this);
  connect(colorScheme_, &ColorSchemeWatcher::changed, this, &MainWindow::applyTitleBarTheme);
  applyTitleBarTheme();

  VantorEngineRef engine = VantorEngineCreate(&project_);
  if (!engine) return false;
  // A finished future needs no hold. Otherwise the hold is set before the controller is created
  // and released when the future finishes; the window may have closed by then, so the callback
  // tests the controller.
  if (!backendReady.isFinished()) {
    VantorEngineHoldBackend(engine);
    connect(&backendReady_, &QFutureWatcherBase::finished, this, [this] {
      if (controller_) VantorEngineReleaseBackend(VantorViewControllerGetEngine(controller_));
    });
    // Set only after the connection is made, so that a future finishing just now is not missed.
    backendReady_.setFuture(backendReady);
  }
  const qreal ratio = devicePixelRatio();
  // The view is given device pixels while the window counts logical ones: 1280 by 720 at a ratio
  // of 1.5 becomes 1920 by 1080.
  controller_ = VantorViewControllerCreate(qRound(width() * ratio), qRound(height() * ratio), engine);
  if (!controller_) return false;
  VantorViewRef view = VantorViewControllerGetView(controller_);
  if (!VantorViewControllerGetEngine(controller_) || !view) return false;

  RegisterPlugins(VantorViewControllerGetEngine(controller_));
  embedContent(static_cast<QWindow*>(VantorViewGetNativeWindow(view)));
  // Registered before the redraw is asked for, so that the frame cannot come ahead of the callback
  // that shows the window.
  VantorEngineSetNextFrameCallback(
      VantorViewControllerGetEngine(controller_),
      [](void* window) { static_cast<MainWindow*>(window)->showNormalWindow(); }, this);
  VantorViewControllerForceRedraw(controller_);
  VantorEngineSetShowWindowCallback([](void* window) { static_cast<MainWindow*>(window)->bringToFront(); },
                                    this);
  return true;
}

void MainWindow::fitScreen() {
  const QScreen* shownOn = screen();
  if (!shownOn) return;
  const QRect available = shownOn->availableGeometry();
  const QMargins margins = frameMargins();
  // geometry() leaves the frame out, so the margins are handed over separately. With no margins,
  // 1280 by 720 at (10, 10) on an area of 1024 by 700 at (0, 0) becomes 1024 by 700 at (0, 0).
  const QRect wanted = geometry();
  const vantor::host::LogicalRect placed =
      vantor::host::PlaceWindowInArea({wanted.x(), wanted.y(), wanted.width(), wanted.height()},
                                      {available.x(), available.y(), available.width(), available.height()},
                                      {margins.left(), margins.top(), margins.right(), margins.bottom()});
  const QRect fitted(placed.x, placed.y, placed.width, placed.height);
  if (fitted != wanted) setGeometry(fitted);
}

bool MainWindow::showNormalWindow() {
  // Read first, because showNormal below changes it.
  const bool wasVisible = isVisible();
  if (content_ && !content_->isVisible()) {
    content_->show();
    content_->requestActivate();
  }
  showNormal();
  return wasVisible;
}

void MainWindow::bringToFront() {
  if (!isVisible()) return;
  if (windowStates() & Qt::WindowMinimized) setWindowStates(windowStates() & ~Qt::WindowMinimized);
  raise();
  requestActivate();
}

void MainWindow::embedContent(QWindow* content) {
  content_ = content;
  content_->setParent(this);
  content_->setGeometry(QRect(QPoint(0, 0), size()));
  // Shown with the window at the first frame: a view shown earlier would set up its scene graph
  // and draw a frame nobody sees before the module has even loaded its root view.
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWindow::resizeEvent(event);
  // Resizes can arrive before embedContent has run or after destroyController, when there is no
  // content.
  if (content_) content_->setGeometry(QRect(QPoint(0, 0), event->size()));
}

void MainWindow::focusInEvent(QFocusEvent* event) {
  QWindow::focusInEvent(event);
  // The content is a window of its own, so the focus has to be passed on for keyboard input to
  // reach it.
  if (content_) content_->requestActivate();
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::Expose && !fittedWithFrame_ && isExposed()) {
    // Set before fitScreen, because its setGeometry can bring further events back into this
    // method.
    fittedWithFrame_ = true;
    fitScreen();
  }
  if (controller_) {
    VantorWindowMessage message{this, static_cast<uint32_t>(event->type()), 0, 0};
    intptr_t result = 0;
    // When the controller takes the message, its result is the answer and nothing below runs, the
    // teardown on close included.
    if (VantorViewControllerHandleTopLevelWindowMessage(controller_, &message, &result)) return result != 0;
    if (event->type() == QEvent::ApplicationFontChange) {
      VantorEngineReloadSystemFonts(VantorViewControllerGetEngine(controller_));
    }
  }
  if (event->type() == QEvent::Close) {
    // Closing the window ends the engine and the module before the event loop stops.
    destroyController();
  }
  return QWindow::event(event);
}

void MainWindow::destroyController() {
  if (!controller_) return;
  // A closing window is no longer brought forward: a later start waits for this run to end.
  VantorEngineSetShowWindowCallback(nullptr, nullptr);
  // Detached before the controller is destroyed, so that this window no longer owns the content as
  // its child.
  if (content_) content_->setParent(nullptr);
  content_ = nullptr;
  // The member is cleared before the destroy call runs, so events that arrive during it find no
  // controller, and a second call returns early.
  VantorViewControllerDestroy(std::exchange(controller_, nullptr));
}

void MainWindow::applyTitleBarTheme() {
  // Window managers that draw client-side-themed decorations read GTK's variant property.
  const std::optional<bool> dark = colorScheme_ ? colorScheme_->prefersDark() : std::nullopt;
  if (!dark) return;
  // Null when Qt runs on another platform such as Wayland, where there is no X11 property to set.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  auto intern = [connection](const char* name) {
    // The 0 lets the server create the atom when it does not exist yet. The reply belongs to the
    // caller, hence the free, which accepts null.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
  };
  const xcb_atom_t variant = intern("_GTK_THEME_VARIANT");
  const xcb_atom_t utf8 = intern("UTF8_STRING");
  const QByteArray value = *dark ? "dark" : "light";
  // The 8 is the width of one element in bits, so the length counts bytes: 4 for dark, 5 for
  // light.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(winId()), variant, utf8, 8,
                      value.size(), value.constData());
  // xcb buffers its requests, so without the flush the change could stay unsent.
  xcb_flush(connection);
}
