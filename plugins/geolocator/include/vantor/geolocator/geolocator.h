// The device's position: whether a location service exists and is on, the program's permission
// to use it, and one current position with the service's default settings.
//
// Call on the UI thread; every future is fulfilled on the UI thread. Every request ends, with a
// position or with a GeolocatorError; none waits for ever.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <limits>
#include <stdexcept>

namespace vantor::geolocator {

enum class LocationPermission {
  Denied,             // not granted (yet): a request may still grant it
  DeniedForever,      // the system refused; only the user's system settings can change it
  WhileInUse,         // granted while the program runs
  Always,             // granted at any time
  UnableToDetermine,  // no location service to ask
};

struct Position {
  double latitude = 0;
  double longitude = 0;
  double altitude = std::numeric_limits<double>::quiet_NaN();  // metres; NaN when unknown
  double accuracy = std::numeric_limits<double>::quiet_NaN();  // horizontal, metres; NaN when unknown
  QDateTime timestamp;                                         // UTC
};

class GeolocatorError : public std::runtime_error {
 public:
  enum class Code {
    NoPositionSource,     // the system offers no location service
    ServiceDisabled,      // the location service is off or not running
    PermissionDenied,     // the location service refused the program
    Timeout,              // no position within the time limit
    PositionUnavailable,  // the service failed or went away
  };

  GeolocatorError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

class Geolocator {
 public:
  static constexpr const char* kInterfaceId = "vantor.geolocator.Geolocator/1";

  virtual ~Geolocator() = default;

  virtual QFuture<bool> isLocationServiceEnabled() = 0;
  virtual QFuture<LocationPermission> checkPermission() = 0;
  // Asks the system (which may ask the user) and answers the resulting permission.
  virtual QFuture<LocationPermission> requestPermission() = 0;
  // One position; fails with GeolocatorError.
  virtual QFuture<Position> getCurrentPosition() = 0;
};

}  // namespace vantor::geolocator
