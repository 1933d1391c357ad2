// The pauses between attempts at something that failed for now: each pause half as long again as
// the one before, from the first up to the longest.
#pragma once

#include <algorithm>
#include <chrono>

namespace vantor {

class Backoff {
 public:
  constexpr Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest), next_(first) {}

  // The pause to take now; the next one is longer.
  std::chrono::milliseconds next() {
    const std::chrono::milliseconds now = next_;
    next_ = std::min(longest_, next_ + next_ / 2);
    return now;
  }
  // The next pause is the first again (the thing worked meanwhile).
  void reset() { next_ = first_; }

  std::chrono::milliseconds first() const { return first_; }
  std::chrono::milliseconds longest() const { return longest_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds next_;
};

}  // namespace vantor
