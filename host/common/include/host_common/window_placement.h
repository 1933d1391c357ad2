// Where the main window goes on a screen that may be smaller than the window asks for.
#pragma once

#include "host_common/dpi_scaling.h"

namespace vantor::host {

// What the window system draws around a window's own area (title bar, borders).
struct FrameMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The rectangle of a window that shows `wanted` on a screen whose usable area (without task bars
// and docks) is `available`, all in the same pixels. `wanted` as it is when it and its frame lie
// wholly inside the area; otherwise each side that does not fit is reduced to what the area
// holds, and the window is moved the least distance that puts it, frame and all, inside. An area
// without room (empty, or no larger than the frame) leaves `wanted` as it is: nothing better can
// be known of such a screen.
LogicalRect PlaceWindowInArea(const LogicalRect& wanted, const LogicalRect& available,
                              const FrameMargins& frame = {});

}  // namespace vantor::host
