#include "ui/kit.h"

#include <QDir>
#include <QJSEngine>
#include <QNetworkAccessManager>
#include <QQmlEngine>

#include "ui/picture.h"

namespace vantor {

namespace {
constexpr char kEngineProperty[] = "_vantorKit";
}

Kit::Kit(Services services, QString assetsFolder, QObject* parent)
    : QObject(parent),
      services_(services),
      servicesReady_(QtFuture::makeReadyFuture()),
      assetsFolder_(std::move(assetsFolder)),
      pictures_(std::make_shared<PictureStore>()) {}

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
  engine.addImageProvider(QLatin1String(PictureStore::kProviderId), new PictureImageProvider(pictures_));
}

QNetworkAccessManager* Kit::network() {
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  return network_.get();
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
