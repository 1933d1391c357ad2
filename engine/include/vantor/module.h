// What the engine offers the application module it loads. Module, engine and plug-ins share one
// process and one Qt; everything here is called on the UI thread unless said otherwise.
#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>
#include <functional>

class QQmlEngine;
class QQuickWindow;

namespace vantor::engine {

class ModuleHost {
 public:
  virtual ~ModuleHost() = default;

  virtual QQmlEngine& qmlEngine() = 0;
  virtual QQuickWindow& window() = 0;

  // Loads the module's root view; the engine reports its first frame once it stands.
  // Returns false, after writing the errors to standard error, when it cannot be loaded.
  virtual bool setRootView(const QUrl& url) = 0;

  // The asset folder inside `data` (pictures and fonts).
  virtual QString assetsPath() const = 0;

  // The per-user data folder the module keeps its files in (the local store's file).
  virtual QString dataFolder() const = 0;

  // The interface that a plug-in published under its name, or null when the plug-in is not
  // registered or published another interface.
  virtual void* pluginInterface(const char* pluginName, const char* interfaceId) const = 0;

  // Runs a task on the UI thread; safe from any thread.
  virtual void postTask(std::function<void()> task) = 0;

  // Finishes once the backend the module talks to has been started or has failed to start,
  // when the host starts it beside the window; finished from the start otherwise. The module
  // holds its backend calls until then.
  virtual QFuture<void> backendReady() const { return QtFuture::makeReadyFuture(); }
};

template <typename Interface>
Interface* plugin(const ModuleHost& host, const char* pluginName) {
  return static_cast<Interface*>(host.pluginInterface(pluginName, Interface::kInterfaceId));
}

}  // namespace vantor::engine

// The module exports this entry; the engine runs it on the UI thread once the view exists and
// the host has registered its plug-ins. The arguments are the program's, after its path, UTF-8.
extern "C" {
typedef int (*VantorModuleEntry)(vantor::engine::ModuleHost* host, int argc, const char* const* argv);
}
#define VANTOR_MODULE_ENTRY_SYMBOL "vantor_module_main"
