// Registration of the geolocator plug-in: publishes the device's position service.
#include "plugin_registrant.h"
#include "qt_geolocator.h"
#include "vantor/plugin_registrar.h"

extern "C" __attribute__((visibility("default"))) void GeolocatorPluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  if (!registrar) return;
  vantor::engine::publish<vantor::geolocator::Geolocator>(registrar, new vantor::geolocator::QtGeolocator());
}
