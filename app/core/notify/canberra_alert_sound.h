// The alert sound on Linux desktops: the sound theme's bell ("bell-window-system") played through
// libcanberra, which follows the desktop's sound theme and audio output.
#pragma once

#include <QString>

#include "core/notify/alert_sound.h"

struct ca_context;

namespace vantor {

class CanberraAlertSound final : public AlertSound {
 public:
  // `applicationName` and `applicationId` tell the desktop's sound server who plays.
  CanberraAlertSound(QString applicationName, QString applicationId);
  ~CanberraAlertSound() override;
  CanberraAlertSound(const CanberraAlertSound&) = delete;
  CanberraAlertSound& operator=(const CanberraAlertSound&) = delete;

  void play() override;

 private:
  // Made on the first play and kept, so that a playing sound is not cut off.
  ca_context* context_ = nullptr;
  QString applicationName_;
  QString applicationId_;
};

}  // namespace vantor
