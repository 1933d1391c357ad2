// What the options screen tells the screen that opened it about a manual logout: just before
// the device session is ended (stop listening), and when ending it failed (listen again). The
// dashboard implements it and hands itself to the options screen as `logoutHooks`.
#pragma once

#include <QObject>

namespace vantor {

class ManualLogoutHooks {
 public:
  virtual ~ManualLogoutHooks() = default;
  virtual void beforeManualLogout() = 0;
  virtual void manualLogoutFailed() = 0;
};

}  // namespace vantor

Q_DECLARE_INTERFACE(vantor::ManualLogoutHooks, "vantor.ManualLogoutHooks/1")
