// Float to integer conversion that saturates: NaN gives 0, values past the range give its ends.
// (A plain cast of NaN or of an out-of-range float is undefined behaviour.)
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace duvuzav {

template <std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<Float>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (value >= static_cast<Float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);  // truncates toward zero
}

}  // namespace duvuzav
