// The system's alert sound: the short sound the desktop plays to get the user's attention.
#pragma once

#include <memory>

namespace vantor {

class AlertSound {
 public:
  virtual ~AlertSound() = default;
  // Starts the sound once and returns at once; a failure is only printed.
  virtual void play() = 0;
};

// The platform's alert sound: the sound theme's window-system bell through libcanberra on Linux,
// the default beep on Windows.
std::unique_ptr<AlertSound> makePlatformAlertSound();

}  // namespace vantor
