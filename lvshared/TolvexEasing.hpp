// The easing of every list-view animation: the fraction t of the duration that has passed, cut to
// [0, 1] (a duration of 0 or less is over at once), eased out as 1 - (1 - t)^2.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lvshared {

inline double AnimationFraction(int64_t ElapsedMs, int32_t DurationMs) {
  if (DurationMs <= 0) return 1;
  return std::clamp(double(ElapsedMs) / double(DurationMs), 0.0, 1.0);
}

inline double EaseOutFraction(double T) { return 1 - std::pow(1 - T, 2.0); }

}  // namespace lvshared
