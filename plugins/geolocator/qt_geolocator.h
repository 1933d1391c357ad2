// The Linux geolocator, on Qt Positioning: the system's default position source (GeoClue where
// it runs), asked for one position at a time and bounded by a time limit.
#pragma once

#include <QElapsedTimer>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "vantor/geolocator/geolocator.h"

namespace vantor::geolocator {

struct GeolocatorOptions {
  // Creates the position source, or answers null when the system has none. Unset: Qt's
  // default source.
  std::function<QGeoPositionInfoSource*(QObject* parent)> createSource;
  // The longest a position request may take.
  std::chrono::milliseconds timeout{30000};
  // A position that arrived this recently answers the next request without asking the source
  // again. The permission request obtains a position, and the position request that follows it
  // must not ask at once: Qt's GeoClue2 source crashes when a request starts while it is still
  // stopping after the previous one.
  std::chrono::milliseconds recentFix{2000};
};

class QtGeolocator : public QObject, public Geolocator {
  Q_OBJECT

 public:
  explicit QtGeolocator(GeolocatorOptions options = {}, QObject* parent = nullptr);
  ~QtGeolocator() override;

  QFuture<bool> isLocationServiceEnabled() override;
  QFuture<LocationPermission> checkPermission() override;
  QFuture<LocationPermission> requestPermission() override;
  QFuture<Position> getCurrentPosition() override;

 private:
  using Waiter = std::function<void(const std::optional<Position>&, const std::optional<GeolocatorError>&)>;

  // The position source, created on first use; null while the system offers none.
  QGeoPositionInfoSource* source();
  // Asks the source for one position; every waiter of the same request gets the same answer.
  void requestFix(Waiter waiter);
  void finishFix(const std::optional<Position>& position, const std::optional<GeolocatorError>& error);
  void onPositionUpdated(const QGeoPositionInfo& info);
  void onSourceError(QGeoPositionInfoSource::Error error);

  GeolocatorOptions options_;
  QGeoPositionInfoSource* source_ = nullptr;
  std::vector<Waiter> waiters_;
  QTimer watchdog_;
  LocationPermission permission_ = LocationPermission::Denied;
  std::optional<Position> lastFix_;
  QElapsedTimer lastFixAge_;
};

}  // namespace vantor::geolocator
