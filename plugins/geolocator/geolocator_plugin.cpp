// Registration of the geolocator plug-in: publishes the device's position service.
#include "plugin_registrant.h"
#include "qt_geolocator.h"
#include "vantor/plugin_registrar.h"

namespace {

void releaseGeolocator(void* instance) { delete static_cast<vantor::geolocator::Geolocator*>(instance); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void GeolocatorPluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  if (!registrar) return;
  vantor::geolocator::Geolocator* geolocator = new vantor::geolocator::QtGeolocator();
  VantorPluginRegistrarPublish(registrar, vantor::geolocator::Geolocator::kInterfaceId, geolocator,
                               releaseGeolocator);
}
