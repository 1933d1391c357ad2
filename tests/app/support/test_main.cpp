// The main of the app's state-class tests: an application object on the offscreen platform, so
// that coroutines, timers, snapshots and QML types all run on this (the UI) thread.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "ui/action_outcome.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // An action whose outcome is checked at the server asks again sooner than the program does:
  // the in-process cloud answers at once, and tests need not wait seconds for a second read.
  vantor::ActionOutcomeSettings outcomes = vantor::actionOutcomeSettings();
  outcomes.firstPause = std::chrono::milliseconds(200);
  outcomes.longestPause = std::chrono::seconds(2);
  outcomes.settlePause = std::chrono::milliseconds(300);
  vantor::setActionOutcomeSettings(outcomes);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
