/*
 * Converts mono audio between sample rates: each output sample averages the run of input samples
 * under it, so 48 kHz to 16 kHz (r = 3) turns 10 inputs into 3 means of [0,3), [3,6) and [6,9).
 */
#include "speech/resample.h"

#include <algorithm>
#include <cmath>

#include "core/number.h"

namespace duvuzav::transcribe {

std::vector<float> resample(std::span<const float> input, uint32_t source_rate, uint32_t target_rate) {
  const size_t n = input.size();
  if (n == 0 || source_rate == 0 || target_rate == 0) return {};
  if (source_rate == target_rate) return std::vector<float>(input.begin(), input.end());
  const double ratio = static_cast<double>(source_rate) / static_cast<double>(target_rate);
  const size_t length = saturating_cast<size_t>(std::floor(static_cast<double>(n) / ratio));
  std::vector<float> output(length);
  for (size_t i = 0; i < length; ++i) {
    // a ≤ i·r < length·r ≤ n; the bound only guards against rounding at the last sample.
    size_t a = std::min(saturating_cast<size_t>(static_cast<double>(i) * ratio), n - 1);
    // Widening b to at least a + 1 keeps the divisor nonzero when upsampling: at 8 kHz to 16 kHz
    // (r = 0.5), i = 1 gives a = 0 and b = 0, widened to 1, so input[0] repeats.
    size_t b = saturating_cast<size_t>(static_cast<double>(i + 1) * ratio);
    b = std::min(std::max(b, a + 1), n);
    float sum = 0;
    for (size_t k = a; k < b; ++k) sum += input[k];
    output[i] = sum / static_cast<float>(b - a);
  }
  return output;
}

}  // namespace duvuzav::transcribe
