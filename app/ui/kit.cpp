#include "ui/kit.h"

#include <QDir>
#include <QJSEngine>
#include <QQmlEngine>

namespace vantor {

namespace {
constexpr char kEngineProperty[] = "_vantorKit";
}

Kit::Kit(Services services, QString assetsFolder, QObject* parent)
    : QObject(parent),
      services_(services),
      servicesReady_(QtFuture::makeReadyFuture()),
      assetsFolder_(std::move(assetsFolder)) {}

Kit::~Kit() = default;

void Kit::setServicesPending() {
  if (pendingServices_) return;
  pendingServices_ = std::make_unique<QPromise<void>>();
  pendingServices_->start();
  servicesReady_ = pendingServices_->future();
}

void Kit::provideServices(const Services& services) {
  services_ = services;
  if (auto pending = std::exchange(pendingServices_, nullptr)) pending->finish();
}

void Kit::installOn(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue<QObject*>(this));
}

Kit* Kit::of(const QQmlEngine* engine) {
  if (!engine) return nullptr;
  return qobject_cast<Kit*>(engine->property(kEngineProperty).value<QObject*>());
}

Kit* Kit::create(QQmlEngine* engine, QJSEngine*) {
  Kit* kit = of(engine);
  if (!kit) qFatal("no screen kit is installed on this QML engine");
  // The engine must not take it over: the program owns it.
  QJSEngine::setObjectOwnership(kit, QJSEngine::CppOwnership);
  return kit;
}

QUrl Kit::asset(const QString& path) const { return QUrl::fromLocalFile(QDir(assetsFolder_).filePath(path)); }

}  // namespace vantor
