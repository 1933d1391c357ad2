/*
 * Converts window geometry from logical to physical pixels by a factor taken from the monitor's
 * DPI.
 */
#include "host_common/dpi_scaling.h"

namespace vantor::host {

namespace {
constexpr unsigned int kBaseDpi = 96;
}

double ScaleFactorForDpi(unsigned int dpi) {
  if (dpi == 0) dpi = kBaseDpi;
  return static_cast<double>(dpi) / kBaseDpi;
}

int ScaleLogicalPixels(int logical, double scale_factor) {
  // The conversion truncates towards zero: 10 at a factor of 1.25 is 12, -10 is -12.
  return static_cast<int>(logical * scale_factor);
}

// Each field is truncated separately: at 144 DPI, x 1 and width 1 both stay 1, so the right edge
// is 2, not 3.
LogicalRect ScaleLogicalRect(const LogicalRect& rect, unsigned int dpi) {
  const double factor = ScaleFactorForDpi(dpi);
  return {ScaleLogicalPixels(rect.x, factor), ScaleLogicalPixels(rect.y, factor),
          ScaleLogicalPixels(rect.width, factor), ScaleLogicalPixels(rect.height, factor)};
}

}  // namespace vantor::host
