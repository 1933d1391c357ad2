/*
 * Turns the signals of Qt's position source into futures. A position request and a permission
 * request both go through requestFix, which answers at once when it can and otherwise queues a
 * waiter; the first waiter starts the watchdog and the source, and later ones join it. A position,
 * a source error or the watchdog then leads to finishFix, which gives the whole queue one answer.
 * The permission is inferred from how the source last behaved, so the two signal handlers must
 * update permission_ before they call finishFix.
 */
#include "qt_geolocator.h"

#include <QDebug>
#include <QPromise>
#include <memory>

namespace vantor::geolocator {
namespace {

Position toPosition(const QGeoPositionInfo& info) {
  Position position;
  position.latitude = info.coordinate().latitude();
  position.longitude = info.coordinate().longitude();
  position.altitude = info.coordinate().altitude();
  // A source need not report an accuracy; the field then keeps its NaN default, which callers read
  // as unknown.
  if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)) {
    position.accuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
  }
  position.timestamp = info.timestamp().toUTC();
  return position;
}

}  // namespace

QtGeolocator::QtGeolocator(GeolocatorOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.createSource) {
    options_.createSource = [](QObject* owner) { return QGeoPositionInfoSource::createDefaultSource(owner); };
  }
  watchdog_.setSingleShot(true);
  connect(&watchdog_, &QTimer::timeout, this, [this] {
    // A position that still arrives later is dropped by onPositionUpdated, unless a new request
    // has queued by then.
    if (source_) source_->stopUpdates();
    finishFix(std::nullopt,
              GeolocatorError(GeolocatorError::Code::Timeout, "No position arrived within the time limit"));
  });
}

QtGeolocator::~QtGeolocator() = default;

QGeoPositionInfoSource* QtGeolocator::source() {
  // A failed creation is not remembered, so the next call tries again. Once created, the source is
  // kept and its signals stay connected exactly once, so an answer is not handled twice.
  if (!source_) {
    source_ = options_.createSource(this);
    if (!source_) return nullptr;
    connect(source_, &QGeoPositionInfoSource::positionUpdated, this, &QtGeolocator::onPositionUpdated);
    connect(source_, &QGeoPositionInfoSource::errorOccurred, this, &QtGeolocator::onSourceError);
  }
  return source_;
}

QFuture<bool> QtGeolocator::isLocationServiceEnabled() {
  QGeoPositionInfoSource* positions = source();
  return QtFuture::makeReadyFuture(positions && positions->supportedPositioningMethods() !=
                                                    QGeoPositionInfoSource::NoPositioningMethods);
}

QFuture<LocationPermission> QtGeolocator::checkPermission() {
  if (!source()) return QtFuture::makeReadyFuture(LocationPermission::UnableToDetermine);
  return QtFuture::makeReadyFuture(permission_);
}

QFuture<LocationPermission> QtGeolocator::requestPermission() {
  if (!source()) return QtFuture::makeReadyFuture(LocationPermission::UnableToDetermine);
  // Only Denied leads to a request. WhileInUse and DeniedForever are answered as they stand.
  if (permission_ != LocationPermission::Denied) return QtFuture::makeReadyFuture(permission_);
  // The desktop has no separate permission prompt: the location service decides (and asks the
  // user, where an agent does) when it is first asked for a position.
  auto promise = std::make_shared<QPromise<LocationPermission>>();
  promise->start();
  // The outcome itself is ignored: the handlers have already updated permission_. After a timeout
  // it is still Denied, so a later request may ask again.
  requestFix([this, promise](const std::optional<Position>&, const std::optional<GeolocatorError>&) {
    promise->addResult(permission_);
    promise->finish();
  });
  return promise->future();
}

QFuture<Position> QtGeolocator::getCurrentPosition() {
  auto promise = std::make_shared<QPromise<Position>>();
  promise->start();
  requestFix([promise](const std::optional<Position>& position, const std::optional<GeolocatorError>& error) {
    if (position) {
      promise->addResult(*position);
    } else {
      // The error is set whenever the position is not: each failing path passes exactly one of the
      // two.
      promise->setException(std::make_exception_ptr(*error));
    }
    promise->finish();
  });
  return promise->future();
}

void QtGeolocator::requestFix(Waiter waiter) {
  QGeoPositionInfoSource* positions = source();
  if (!positions) {
    waiter(std::nullopt, GeolocatorError(GeolocatorError::Code::NoPositionSource,
                                         "This system offers no location service"));
    return;
  }
  if (positions->supportedPositioningMethods() == QGeoPositionInfoSource::NoPositioningMethods) {
    // Asking a service that is off would only run into the time limit.
    waiter(std::nullopt, GeolocatorError(GeolocatorError::Code::ServiceDisabled,
                                         "The location service is off or not running"));
    return;
  }
  // With the default of 2000 ms, a fix aged 1999 ms is reused and one aged 2000 ms is not.
  if (lastFix_ && lastFixAge_.isValid() && lastFixAge_.elapsed() < options_.recentFix.count()) {
    waiter(lastFix_, std::nullopt);
    return;
  }
  // Queued before the source is asked, because a source that answers inside requestUpdate would
  // otherwise find no waiter and its answer would be lost.
  waiters_.push_back(std::move(waiter));
  if (waiters_.size() > 1) return;  // joins the request under way
  watchdog_.start(options_.timeout);
  positions->requestUpdate(0);  // the source's own default settings and time limit
}

void QtGeolocator::finishFix(const std::optional<Position>& position,
                             const std::optional<GeolocatorError>& error) {
  watchdog_.stop();
  std::vector<Waiter> waiters;
  // The queue is emptied before the waiters run. A waiter that asks again then starts a request of
  // its own instead of joining the finished one, and the loop's vector does not change under it.
  waiters.swap(waiters_);
  for (auto& waiter : waiters) waiter(position, error);
}

void QtGeolocator::onPositionUpdated(const QGeoPositionInfo& info) {
  if (waiters_.empty()) return;
  if (!info.isValid()) {
    finishFix(std::nullopt, GeolocatorError(GeolocatorError::Code::PositionUnavailable,
                                            "The location service answered without a position"));
    return;
  }
  permission_ = LocationPermission::WhileInUse;
  lastFix_ = toPosition(info);
  lastFixAge_.start();
  finishFix(lastFix_, std::nullopt);
}

void QtGeolocator::onSourceError(QGeoPositionInfoSource::Error error) {
  if (error == QGeoPositionInfoSource::NoError) return;
  qDebug() << "geolocator: the position source reported" << error;
  if (waiters_.empty()) {
    // A refusal outside a request has nobody to answer, but later permission checks must still see
    // it.
    if (error == QGeoPositionInfoSource::AccessError) permission_ = LocationPermission::DeniedForever;
    return;
  }
  switch (error) {
    case QGeoPositionInfoSource::AccessError:
      permission_ = LocationPermission::DeniedForever;
      finishFix(std::nullopt, GeolocatorError(GeolocatorError::Code::PermissionDenied,
                                              "The location service refused this program"));
      break;
    case QGeoPositionInfoSource::UpdateTimeoutError:
      finishFix(std::nullopt, GeolocatorError(GeolocatorError::Code::Timeout,
                                              "The location service found no position in time"));
      break;
    default:
      finishFix(std::nullopt,
                GeolocatorError(GeolocatorError::Code::PositionUnavailable, "The location service failed"));
      break;
  }
}

}  // namespace vantor::geolocator
