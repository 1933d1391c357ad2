// The engine's state behind the flat C interface.
#pragma once

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QQuickView>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vantor/engine.h"
#include "vantor/module.h"

struct VantorPluginRegistrarState {
  VantorEngineState* engine = nullptr;
  std::string pluginName;
  std::string interfaceId;
  void* instance = nullptr;
  VantorVoidCallback release = nullptr;
};

struct VantorViewState {
  QQuickView* window = nullptr;
};

struct VantorEngineState : public vantor::engine::ModuleHost {
  QString assetsDir;
  QString icuDataFile;
  QString moduleFile;
  std::string entrypoint;
  std::vector<std::string> arguments;

  std::vector<std::unique_ptr<VantorPluginRegistrarState>> registrars;
  // Reads the asset folder's fonts while the engine and the plug-ins are set up; joined before
  // the module runs.
  std::thread fontLoader;
  std::string dataFolderPath;

  VantorVoidCallback nextFrameCallback = nullptr;
  void* nextFrameUserData = nullptr;
  bool rootReady = false;

  // Held while the host starts the module's backend; absent otherwise.
  std::unique_ptr<QPromise<void>> backendHold;
  QFuture<void> backendReadyFuture = QtFuture::makeReadyFuture();

  // Owns queued tasks: a task still queued when the engine goes is dropped with it.
  std::unique_ptr<QObject> taskContext = std::make_unique<QObject>();
  std::unique_ptr<QQuickView> view;
  VantorViewState viewHandle;
  QLibrary module;

  ~VantorEngineState() override;

  bool start(int width, int height);
  // Calls the next-frame callback, if one is set, on the next turn of the event loop.
  void scheduleFrameCallback();

  // ModuleHost
  QQmlEngine& qmlEngine() override;
  QQuickWindow& window() override;
  bool setRootView(const QUrl& url) override;
  QString assetsPath() const override { return assetsDir; }
  QString dataFolder() const override { return QString::fromStdString(dataFolderPath); }
  void* pluginInterface(const char* pluginName, const char* interfaceId) const override;
  void postTask(std::function<void()> task) override;
  QFuture<void> backendReady() const override { return backendReadyFuture; }
};

// The per-user data folder: the host's, or one worked out from the application's company and
// product names.
QString dataFolderOf(const VantorEngineProperties* properties);

struct VantorViewControllerState {
  std::unique_ptr<VantorEngineState> engine;
};
