#include "host_common/window_placement.h"

#include <algorithm>

namespace vantor::host {

namespace {

// One axis: the window's start and length inside [area_start, area_start + area_length), where
// `before` and `after` are the frame's parts on either side of the window's own area.
void FitAxis(int& start, int& length, int area_start, int area_length, int before, int after) {
  length = std::min(length, area_length - before - after);
  const int lowest = area_start + before;
  const int highest = area_start + area_length - after - length;
  start = std::clamp(start, lowest, highest);
}

}  // namespace

LogicalRect PlaceWindowInArea(const LogicalRect& wanted, const LogicalRect& available,
                              const FrameMargins& frame) {
  if (available.width - frame.left - frame.right <= 0 || available.height - frame.top - frame.bottom <= 0) {
    return wanted;
  }
  LogicalRect placed = wanted;
  FitAxis(placed.x, placed.width, available.x, available.width, frame.left, frame.right);
  FitAxis(placed.y, placed.height, available.y, available.height, frame.top, frame.bottom);
  return placed;
}

}  // namespace vantor::host
