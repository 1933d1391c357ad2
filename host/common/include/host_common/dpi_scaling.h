// Scaling of window geometry given in logical pixels (96 DPI) to a monitor's physical pixels.
#pragma once

namespace vantor::host {

struct LogicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

// The scale factor of a monitor: its DPI over 96. A monitor whose DPI could not be read (0)
// counts as 96, so a failed query never yields a window without area.
double ScaleFactorForDpi(unsigned int dpi);

// Each coordinate times the factor, truncated towards zero.
int ScaleLogicalPixels(int logical, double scale_factor);

// The rectangle at the monitor's DPI.
LogicalRect ScaleLogicalRect(const LogicalRect& rect, unsigned int dpi);

}  // namespace vantor::host
