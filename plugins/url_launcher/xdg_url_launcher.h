// The Linux launcher: finds a scheme's handler the way the desktop does (`xdg-mime query
// default x-scheme-handler/<scheme>`) and opens links with `xdg-open`.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <functional>
#include <optional>

#include "vantor/url_launcher/url_launcher.h"

namespace vantor::url_launcher {

struct XdgLauncherOptions {
  QString xdgMime = QStringLiteral("xdg-mime");
  QString xdgOpen = QStringLiteral("xdg-open");
  // The environment both tools run in; none means the program's own.
  std::optional<QProcessEnvironment> environment;
  // How long the handler lookup may take before the scheme counts as unhandled.
  int lookupTimeoutMs = 5000;
};

class XdgUrlLauncher : public QObject, public UrlLauncher {
  Q_OBJECT

 public:
  explicit XdgUrlLauncher(XdgLauncherOptions options = {}, QObject* parent = nullptr);

  QFuture<bool> canLaunch(const QUrl& url) override;
  QFuture<bool> launch(const QUrl& url) override;

 private:
  // Calls `done` once, on this object's thread, with whether a handler is registered.
  void findHandler(const QString& scheme, std::function<void(bool)> done);
  bool startOpener(const QUrl& url);

  XdgLauncherOptions options_;
};

}  // namespace vantor::url_launcher
