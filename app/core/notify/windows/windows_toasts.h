// Toasts and the alert sound on Windows, through the Windows Runtime's toast notifier and the
// per-user registration of the program's notification identity. No Qt here: the program's
// backend and the tests under Wine both build on it.
#pragma once

#include <stdexcept>
#include <string>

namespace vantor::toasts {

// A failure of a Windows call; the text names the call and its error code.
class ToastError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ToastIdentity {
  std::string displayName;     // the toasts' sender, as Windows shows it
  std::string appUserModelId;  // the identity toasts are shown under
  std::string activatorGuid;   // 8-4-4-4-12, lower-case, without braces
};

// The per-user registry key that names the program's toasts: under HKEY_CURRENT_USER.
std::wstring identityKeyPath(const std::string& appUserModelId);

// Registers the identity for the current user (the key above, with the values DisplayName and
// CustomActivator), so that toasts of a program without an installed shortcut are shown. False,
// with nothing written, when the identifier or the GUID is malformed; throws ToastError when the
// registry refuses the write.
bool registerToastIdentity(const ToastIdentity& identity);

// Shows the toast document `xml` (UTF-8) under `appUserModelId`, tagged with `id`. Throws
// ToastError when Windows does not take it.
void showToast(const std::string& appUserModelId, int id, const std::string& xml);

// Plays the system's default alert sound once, without waiting; false when Windows refused.
bool playAlertBeep();

}  // namespace vantor::toasts
