// The program's only window. It owns the engine's view controller, embeds the engine's view as
// its content, shows itself at the view's first frame and keeps its title bar's light or dark
// look in step with the desktop's preference.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QWindow>

#include "vantor/engine.h"

class ColorSchemeWatcher;

class MainWindow : public QWindow {
  Q_OBJECT

 public:
  explicit MainWindow(VantorEngineProperties project);
  ~MainWindow() override;

  // Creates the window hidden at `origin` with `size` (logical pixels: Qt scales them to the
  // screen's DPI), reduced and moved where they do not fit the screen's available area, and its
  // content, whose backend calls wait for `backendReady`. Returns false when the view cannot be
  // created.
  bool create(const QString& title, QPoint origin, QSize size, QFuture<void> backendReady);

  // Shows the window in its normal state; returns whether it was visible before.
  bool showNormalWindow();

  // Brings the shown window to the front, as a later start of the program asks: restored when
  // minimised (maximised again when it was), raised and activated, as far as the window manager
  // lets a program that the user is not touching come forward. A window not shown yet shows
  // itself at its first frame.
  void bringToFront();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void embedContent(QWindow* content);
  void applyTitleBarTheme();
  void destroyController();
  // Keeps the window, its frame included, inside the available area of the screen it opens on.
  void fitScreen();

  VantorEngineProperties project_;
  VantorViewControllerRef controller_ = nullptr;
  QWindow* content_ = nullptr;
  ColorSchemeWatcher* colorScheme_ = nullptr;
  QFutureWatcher<void> backendReady_;
  // Whether the window was placed again once its frame was known (the window manager draws the
  // frame only once the window shows).
  bool fittedWithFrame_ = false;
};
