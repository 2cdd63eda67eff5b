// Silero voice-activity detection through the speech library: the context, its speech regions, and
// the conversion of those regions to sample ranges.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/result.h"

struct whisper_vad_context;

namespace duvuzav::transcribe {

struct VadFree {
  void operator()(whisper_vad_context* context) const;
};
using VadContext = std::unique_ptr<whisper_vad_context, VadFree>;

// A detector on the CPU with the given threads; the error carries the library's own message.
Result<VadContext> load_vad(const std::filesystem::path& path, int threads);

struct VadSettings {
  float threshold = 0.5f;
  int min_speech_ms = 250;
  int min_silence_ms = 200;
  int pad_ms = 150;
};

// A region the detector reports, in hundredths of a second.
struct SpeechRegion {
  float start = 0;
  float end = 0;
};

// The speech regions of 16 kHz samples; none when the detector fails.
std::optional<std::vector<SpeechRegion>> detect_speech(whisper_vad_context* context, std::span<const float> samples,
                                                       const VadSettings& settings);

// A region time (hundredths of a second) as a sample index at 16 kHz: truncated, negative and NaN
// as 0, past the end as `sample_count`.
size_t region_sample(float centiseconds, size_t sample_count);

// The regions as sample ranges [first, end), clamped to the samples; empty ranges are left out.
std::vector<std::pair<size_t, size_t>> region_ranges(std::span<const SpeechRegion> regions, size_t sample_count);

}  // namespace duvuzav::transcribe
