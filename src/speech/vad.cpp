/*
 * Wraps the whisper library's voice-activity detector. load_vad creates a CPU context, and
 * detect_speech runs it over 16 kHz samples and copies out regions in hundredths of a second.
 * region_ranges turns those regions into clamped sample ranges. The context must stay alive while
 * detect_speech uses it.
 */
#include "speech/vad.h"

#include <whisper.h>

#include <cmath>
#include <format>
#include <limits>

#include "core/number.h"
#include "speech/whisper_context.h"

namespace duvuzav::transcribe {

void VadFree::operator()(whisper_vad_context* context) const { whisper_vad_free(context); }

Result<VadContext> load_vad(const std::filesystem::path& path, int threads) {
  init_library();
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = threads;
  params.use_gpu = false;
  params.gpu_device = 0;
  // Errors are cleared before the load so the reported chain holds only this load's messages; when
  // there are none, "null context" is reported.
  clear_library_errors();
  whisper_vad_context* context = whisper_vad_init_from_file_with_params(path.c_str(), params);
  if (context == nullptr) {
    Error error = with_library_errors(Error());
    return fail(error.chain.empty() ? Error("null context") : std::move(error));
  }
  return VadContext(context);
}

std::optional<std::vector<SpeechRegion>> detect_speech(whisper_vad_context* context, std::span<const float> samples,
                                                       const VadSettings& settings) {
  if (samples.size() > size_t(std::numeric_limits<int>::max())) return std::nullopt;
  whisper_vad_params params = whisper_vad_default_params();
  params.threshold = settings.threshold;
  params.min_speech_duration_ms = settings.min_speech_ms;
  params.min_silence_duration_ms = settings.min_silence_ms;
  // With no length limit, long speech is never split into several regions.
  params.max_speech_duration_s = std::numeric_limits<float>::max();
  params.speech_pad_ms = settings.pad_ms;
  params.samples_overlap = 0.1f;
  whisper_vad_segments* found =
      whisper_vad_segments_from_samples(context, params, samples.data(), static_cast<int>(samples.size()));
  if (found == nullptr) return std::nullopt;
  std::vector<SpeechRegion> regions;
  int count = whisper_vad_segments_n_segments(found);
  for (int i = 0; i < count; ++i)
    regions.push_back({whisper_vad_segments_get_segment_t0(found, i), whisper_vad_segments_get_segment_t1(found, i)});
  whisper_vad_free_segments(found);
  return regions;
}

size_t region_sample(float centiseconds, size_t sample_count) {
  // Single precision, as the detector reports it: value × 16000 / 100.
  uint64_t index = saturating_cast<uint64_t>(centiseconds * 16000.0f / 100.0f);
  return index > sample_count ? sample_count : static_cast<size_t>(index);
}

std::vector<std::pair<size_t, size_t>> region_ranges(std::span<const SpeechRegion> regions, size_t sample_count) {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (const SpeechRegion& region : regions) {
    size_t first = region_sample(region.start, sample_count), end = region_sample(region.end, sample_count);
    // A region that starts past the end clamps both times to sample_count and is dropped.
    if (first < end) ranges.emplace_back(first, end);
  }
  return ranges;
}

}  // namespace duvuzav::transcribe
