/*
 * Carries the flat C interface a host drives the engine with, and the ModuleHost calls the loaded
 * module makes back. VantorEngineCreate checks the files and reads fonts on a thread; the host
 * then fetches plug-in registrars, and VantorViewControllerCreate takes the engine over, loads the
 * module and builds the view. The module's entry waits for the next turn of the event loop, which
 * leaves the host time to register plug-ins. Queued tasks, the entry and frame callbacks hang on
 * the taskContext object, so they end with the engine.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <iostream>

#include "engine_internal.h"
#include "vantor/plugin_registrar.h"

namespace {

// Relative paths name files beside the program, whatever the working directory is.
QString resolveBesideProgram(const char* path) {
  const QString text = QString::fromUtf8(path ? path : "");
  // An empty path stays empty instead of becoming the program's folder, so that the check in
  // VantorEngineCreate reports it as missing.
  if (text.isEmpty() || QDir::isAbsolutePath(text)) return text;
  // applicationDirPath needs an application object. Without one, the program's own link in /proc
  // gives the folder: /opt/app/bin/run is cut at its last slash to /opt/app/bin, and "data"
  // becomes /opt/app/bin/data.
  QString programDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (programDir.isEmpty())
    programDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
  return QDir(programDir).filePath(text);
}

void loadFonts(const QString& assets) {
  QDirIterator it(assets, {"*.ttf", "*.otf", "*.woff", "*.woff2"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    if (QFontDatabase::addApplicationFont(file) < 0) {
      std::cerr << "engine: cannot load the font " << file.toStdString() << "\n";
    }
  }
}

}  // namespace

QString dataFolderOf(const VantorEngineProperties* properties) {
  // An empty folder counts as none given. The fallback is built from the organization and
  // application names, so both must be set before this runs.
  if (properties && properties->data_folder && *properties->data_folder)
    return QString::fromUtf8(properties->data_folder);
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QCoreApplication::organizationName() + '/' + QCoreApplication::applicationName());
}

VantorEngineState::~VantorEngineState() {
  // The module's view goes first (with everything the module parented to it), then queued tasks,
  // then the plug-ins, newest first. The module itself is not unloaded: what it registered with
  // Qt (types, resources) may be referenced until the process ends. A backend hold still on is
  // cancelled: the calls it held went with the module.
  if (fontLoader.joinable()) fontLoader.join();
  view.reset();
  backendHold.reset();
  // Dropping the queued closures may call a plug-in's release function, so the plug-ins' instances
  // must still exist here.
  taskContext.reset();
  for (auto it = registrars.rbegin(); it != registrars.rend(); ++it) {
    if ((*it)->release && (*it)->instance) (*it)->release((*it)->instance);
  }
}

QQmlEngine& VantorEngineState::qmlEngine() { return *view->engine(); }
QQuickWindow& VantorEngineState::window() { return *view; }

bool VantorEngineState::setRootView(const QUrl& url) {
  view->setSource(url);
  if (view->status() == QQuickView::Error || !view->rootObject()) {
    for (const QQmlError& error : view->errors()) std::cerr << error.toString().toStdString() << "\n";
    return false;
  }
  // The first frame stands once the root view exists and its first polish has run, which
  // happens before control comes back to the event loop's next turn.
  rootReady = true;
  scheduleFrameCallback();
  return true;
}

// The callback fires once: the exchange clears it before the call, so a second scheduled turn
// finds nothing, and the callback may set a new one itself.
void VantorEngineState::scheduleFrameCallback() {
  QTimer::singleShot(0, taskContext.get(), [this] {
    if (auto callback = std::exchange(nextFrameCallback, nullptr)) callback(nextFrameUserData);
  });
}

// The first registrar with the name settles the search. A different interface id gives null,
// because plugin() casts whatever comes back without a further check.
void* VantorEngineState::pluginInterface(const char* pluginName, const char* interfaceId) const {
  for (const auto& registrar : registrars) {
    if (registrar->pluginName == pluginName) {
      return registrar->interfaceId == interfaceId ? registrar->instance : nullptr;
    }
  }
  return nullptr;
}

// Queued even when called on the UI thread, so the task never runs inside its caller. It runs in
// the thread that created taskContext, which is why the engine must be created on the UI thread.
void VantorEngineState::postTask(std::function<void()> task) {
  QMetaObject::invokeMethod(taskContext.get(), std::move(task), Qt::QueuedConnection);
}

bool VantorEngineState::start(int width, int height) {
  module.setFileName(moduleFile);
  if (!module.load()) {
    std::cerr << "engine: cannot load the application module " << moduleFile.toStdString() << ": "
              << module.errorString().toStdString() << "\n";
    return false;
  }
  const char* symbol = entrypoint.empty() ? VANTOR_MODULE_ENTRY_SYMBOL : entrypoint.c_str();
  auto entry = reinterpret_cast<VantorModuleEntry>(module.resolve(symbol));
  if (!entry) {
    std::cerr << "engine: the application module has no entry " << symbol << "\n";
    return false;
  }

  view = std::make_unique<QQuickView>();
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setColor(Qt::transparent);
  // The requested size is in physical pixels while Qt takes device-independent ones: a width of
  // 1000 at a ratio of 1.25 becomes 800.
  const qreal ratio = view->devicePixelRatio() > 0 ? view->devicePixelRatio() : 1.0;
  view->resize(qRound(width / ratio), qRound(height / ratio));
  viewHandle.window = view.get();

  // The module runs once the host has registered its plug-ins and returned to the event loop.
  QTimer::singleShot(0, taskContext.get(), [this, entry] {
    if (fontLoader.joinable()) fontLoader.join();
    // The pointers refer to the strings in arguments, which must not change while the entry uses
    // them. No null closes the list, so the entry has to go by the count.
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    entry(this, static_cast<int>(argv.size()), argv.data());
  });
  return true;
}

extern "C" {

VantorEngineRef VantorEngineCreate(const VantorEngineProperties* properties) {
  if (!properties) return nullptr;
  auto engine = std::make_unique<VantorEngineState>();
  engine->assetsDir = resolveBesideProgram(properties->assets_path);
  engine->icuDataFile = resolveBesideProgram(properties->icu_data_path);
  engine->moduleFile = resolveBesideProgram(properties->module_path);
  if (properties->entrypoint) engine->entrypoint = properties->entrypoint;
  for (int i = 0; i < properties->entrypoint_argc; ++i) {
    engine->arguments.emplace_back(properties->entrypoint_argv[i] ? properties->entrypoint_argv[i] : "");
  }

  // All three paths are checked before giving up, so one run reports everything that is missing.
  bool complete = true;
  auto require = [&complete](const QString& path, bool folder, const char* what) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || (folder ? !info.isDir() : !info.isFile())) {
      std::cerr << "engine: missing " << what << ": " << path.toStdString() << "\n";
      complete = false;
    }
  };
  require(engine->assetsDir, true, "asset folder");
  require(engine->icuDataFile, false, "ICU data file");
  require(engine->moduleFile, false, "application module");
  if (!complete) return nullptr;

  // The font database may be used from any thread.
  engine->fontLoader = std::thread([folder = engine->assetsDir] { loadFonts(folder); });

  engine->dataFolderPath = dataFolderOf(properties).toStdString();
  return engine.release();
}

// Only for an engine that no view controller has taken, since a controller deletes its own.
bool VantorEngineDestroy(VantorEngineRef engine) {
  delete engine;
  return true;
}

// Asking again for a name gives the same registrar. Each sits in its own unique_ptr, so pointers
// already handed out survive the vector's growth. The order of first requests also sets the order
// of release: the last one created goes first.
VantorPluginRegistrarRef VantorEngineGetPluginRegistrar(VantorEngineRef engine, const char* plugin_name) {
  if (!engine || !plugin_name) return nullptr;
  for (auto& registrar : engine->registrars) {
    if (registrar->pluginName == plugin_name) return registrar.get();
  }
  auto registrar = std::make_unique<VantorPluginRegistrarState>();
  registrar->engine = engine;
  registrar->pluginName = plugin_name;
  engine->registrars.push_back(std::move(registrar));
  return engine->registrars.back().get();
}

// Works on either side of setRootView: set earlier, the callback waits for setRootView to schedule
// it; set later, it is scheduled here. Null withdraws a callback that has not fired yet.
void VantorEngineSetNextFrameCallback(VantorEngineRef engine, VantorVoidCallback callback, void* user_data) {
  if (!engine) return;
  engine->nextFrameCallback = callback;
  engine->nextFrameUserData = user_data;
  if (engine->rootReady) engine->scheduleFrameCallback();
}

// Replaces the already finished future with one that stays open until VantorEngineReleaseBackend.
// A copy taken earlier would still read as finished, so the hold belongs before the module's entry
// runs.
void VantorEngineHoldBackend(VantorEngineRef engine) {
  if (!engine || engine->backendHold) return;
  engine->backendHold = std::make_unique<QPromise<void>>();
  engine->backendHold->start();
  engine->backendReadyFuture = engine->backendHold->future();
}

void VantorEngineReleaseBackend(VantorEngineRef engine) {
  if (!engine || !engine->backendHold) return;
  // Finishing the promise completes the copies of the future that the module already holds.
  engine->backendHold->finish();
  engine->backendHold.reset();
}

void VantorEngineReloadSystemFonts(VantorEngineRef engine) {
  if (!engine || !engine->view) return;
  // Qt follows font configuration changes itself; re-polishing the scene makes text re-layout.
  if (QQuickItem* root = engine->view->contentItem()) root->polish();
  engine->view->update();
}

// Takes ownership of the engine even when it fails, so the host must not destroy the engine after
// this call, whatever comes back.
VantorViewControllerRef VantorViewControllerCreate(int width, int height, VantorEngineRef engine) {
  if (!engine) return nullptr;
  auto controller = std::make_unique<VantorViewControllerState>();
  controller->engine.reset(engine);
  if (!QGuiApplication::instance() || !controller->engine->start(width, height)) {
    std::cerr << "Failed to create view controller.\n";
    return nullptr;  // the engine goes with the controller
  }
  return controller.release();
}

void VantorViewControllerDestroy(VantorViewControllerRef controller) { delete controller; }

VantorEngineRef VantorViewControllerGetEngine(VantorViewControllerRef controller) {
  return controller ? controller->engine.get() : nullptr;
}

VantorViewRef VantorViewControllerGetView(VantorViewControllerRef controller) {
  if (!controller || !controller->engine || !controller->engine->view) return nullptr;
  return &controller->engine->viewHandle;
}

void VantorViewControllerForceRedraw(VantorViewControllerRef controller) {
  if (controller && controller->engine && controller->engine->view) controller->engine->view->update();
}

bool VantorViewControllerHandleTopLevelWindowMessage(VantorViewControllerRef controller,
                                                     const VantorWindowMessage* message, intptr_t* result) {
  // Qt delivers input, focus and paint events to the view's own window directly, so no
  // top-level message needs the view's attention on this platform.
  (void)controller;
  (void)message;
  (void)result;
  return false;
}

VantorNativeWindow VantorViewGetNativeWindow(VantorViewRef view) { return view ? view->window : nullptr; }

// Derived from the screen's pixel ratio, not its physical density: a ratio of 1.5 gives 144. Null
// stands for the primary screen, and with no screen at all the result is 96.
unsigned int VantorGetDpiForMonitor(VantorMonitor monitor) {
  auto* screen = static_cast<QScreen*>(monitor);
  if (!screen && QGuiApplication::instance()) screen = QGuiApplication::primaryScreen();
  if (!screen) return 96;
  return static_cast<unsigned int>(qRound(96.0 * screen->devicePixelRatio()));
}

void VantorEngineResyncOutputStreams(void) {
  std::ios::sync_with_stdio(true);
  std::fflush(stdout);
  std::fflush(stderr);
}

void VantorPluginRegistrarPublish(VantorPluginRegistrarRef registrar, const char* interface_id,
                                  void* instance, VantorVoidCallback release) {
  if (!registrar) return;
  registrar->interfaceId = interface_id ? interface_id : "";
  registrar->instance = instance;
  registrar->release = release;
}

void VantorPluginRegistrarPostTask(VantorPluginRegistrarRef registrar, VantorVoidCallback task,
                                   VantorVoidCallback release, void* user_data) {
  // Runs the task, or releases its data when the posted closure is destroyed without running.
  struct Posted {
    Posted(VantorVoidCallback task, VantorVoidCallback release, void* data)
        : task(task), release(release), data(data) {}
    Posted(const Posted&) = delete;
    Posted& operator=(const Posted&) = delete;
    ~Posted() {
      if (!done && release) release(data);
    }
    VantorVoidCallback task;
    VantorVoidCallback release;
    void* data;
    bool done = false;
  };
  if (!task) return;
  // std::function needs a copyable closure, but the data must be released at most once. Copies of
  // the closure therefore share a single Posted, whose destructor runs when the last copy goes.
  auto posted = std::make_shared<Posted>(task, release, user_data);
  if (!registrar) return;  // released here
  registrar->engine->postTask([posted] {
    // Set before the call, so that the destructor does not release data the task has already taken
    // over, even if the task throws.
    posted->done = true;
    posted->task(posted->data);
  });
}

// The pointer is valid only as long as the engine, whose path is set once in VantorEngineCreate.
const char* VantorPluginRegistrarDataFolder(VantorPluginRegistrarRef registrar) {
  return registrar ? registrar->engine->dataFolderPath.c_str() : "";
}

}  // extern "C"
