// Sample-rate conversion of mono audio by box averaging.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace duvuzav::transcribe {

// Output sample i is the mean of input samples trunc(i·r) .. trunc((i+1)·r) - 1 (at least one),
// r = source / target; the output holds floor(n / r) samples. Shrinking averages runs of samples,
// growing repeats the nearest earlier one. Equal rates give a copy. A rate of 0 has no meaningful
// conversion and gives an empty result.
std::vector<float> resample(std::span<const float> input, uint32_t source_rate, uint32_t target_rate);

}  // namespace duvuzav::transcribe
