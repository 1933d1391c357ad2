// Opens links in the desktop's own handlers: web pages (`https`), phone calls (`tel`) and
// WhatsApp chats (`whatsapp`). Links of any other scheme, and malformed ones, are refused
// without asking the system.
//
// Call on the UI thread; every future is fulfilled on the UI thread.
#pragma once

#include <QFuture>
#include <QUrl>
#include <stdexcept>

namespace vantor::url_launcher {

// The launcher itself failed (the system's opener could not be started). A link that merely
// has no handler is not an error: it answers false.
class UrlLauncherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UrlLauncher {
 public:
  static constexpr const char* kInterfaceId = "vantor.url_launcher.UrlLauncher/1";

  virtual ~UrlLauncher() = default;

  // Whether the link is one this launcher opens and the desktop has a handler for its scheme.
  // Opens nothing.
  virtual QFuture<bool> canLaunch(const QUrl& url) = 0;

  // Opens the link in its handler. True once the handler was started; false when the link is
  // refused or no handler exists. Fails with UrlLauncherError when the opener cannot be run.
  virtual QFuture<bool> launch(const QUrl& url) = 0;
};

}  // namespace vantor::url_launcher
