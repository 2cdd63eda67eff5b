// Hostile samples (NaN, infinities, huge values, any rate) through the resampler, the segmenter,
// the echo gate and the chime test.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "speech/echo.h"
#include "speech/resample.h"
#include "speech/segmenter.h"

using namespace duvuzav::transcribe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t rate, target;
  std::memcpy(&rate, data, 4);
  std::memcpy(&target, data + 4, 4);
  // Keep the rates to what a sound card or file can claim, so outputs stay small.
  rate = rate % 200000;
  target = 8000 + target % 48001;
  std::vector<float> samples((size - 8) / 4);
  if (!samples.empty()) std::memcpy(samples.data(), data + 8, samples.size() * 4);

  auto resampled = resample(samples, rate, target);
  if (rate != 0 && resampled.size() > samples.size() * (target / rate + 1) + 1) __builtin_trap();

  // The segmenter fed the samples many times over in uneven blocks, at the given rate.
  Segmenter segmenter;
  std::vector<float> buffer;
  for (int round = 0; round < 40; ++round) {
    size_t block = 1 + (round * 977) % (samples.size() + 1);
    for (size_t i = 0; i < block; ++i) buffer.push_back(samples.empty() ? 0.0f : samples[(round + i) % samples.size()]);
    for (const auto& chunk : segmenter.take_chunks(buffer, rate)) (void)chunk;
    if (segmenter.scan > buffer.size()) __builtin_trap();
  }

  size_t half = samples.size() / 2;
  std::vector<float> mic(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(half));
  std::vector<float> speaker(samples.begin() + static_cast<std::ptrdiff_t>(half), samples.end());
  (void)echo_keep(mic, speaker);
  float share = gate_echo(mic, speaker);
  if (!(share >= 0 && share <= 1)) __builtin_trap();
  (void)looks_like_chime(samples);
  return 0;
}
