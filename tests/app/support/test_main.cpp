// The main of the app's state-class tests: an application object on the offscreen platform, so
// that coroutines, timers, snapshots and QML types all run on this (the UI) thread.
#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
