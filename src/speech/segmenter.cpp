/*
 * Finds utterances in a growing capture buffer by the RMS level of fixed 20 ms frames, against an
 * adaptive noise floor. take_chunks measures the new frames, then either emits one chunk or waits.
 * drop_front trims the buffer and resets the per-utterance positions. The noise floor and the
 * `consumed` count persist across calls.
 */
#include "speech/segmenter.h"

#include <algorithm>
#include <cmath>

#include "core/number.h"
#include "speech/resample.h"

namespace duvuzav::transcribe {
namespace {

struct Lengths {
  size_t frame, cut_from, cut_to, min_voiced, short_pause, min_for_short_pause, long_pause, margin, idle_limit, idle_tail;
};

Lengths lengths_at(uint32_t r) {
  // Rates below 8000 Hz are taken as 8000, so a frame is at least 160 samples and frame_level
  // never divides by zero; at 16 kHz a frame is 320 samples and the 3 s idle limit is 48000.
  auto samples = [r](float seconds) { return saturating_cast<size_t>(seconds * static_cast<float>(r)); };
  return {r / 50,          samples(6.0f),  samples(10.0f), samples(0.3f),  samples(0.6f),
          samples(2.0f),   samples(1.0f),  samples(0.25f), samples(3.0f),  samples(0.3f)};
}

// Subtraction clamped at zero, e.g. a speech start at 1000 minus a 4000-sample margin gives 0, not
// a wrapped size_t.
size_t minus(size_t a, size_t b) { return a > b ? a - b : 0; }

float frame_level(const float* frame, size_t length) {
  float sum = 0;
  for (size_t i = 0; i < length; ++i) sum += frame[i] * frame[i];
  return std::sqrt(sum / static_cast<float>(length));
}

}  // namespace

// Every position kept (speech_start, scan, voice_end, best_cut) indexes the buffer, so removing
// its front invalidates them all; they are reset and the next call rescans from 0, while
// noise_floor keeps its learned value.
void Segmenter::drop_front(std::vector<float>& buffer, size_t count) {
  count = std::min(count, buffer.size());
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  consumed += count;
  speech_start.reset();
  scan = 0;
  voice_end = 0;
  best_cut = 0;
  best_level = std::numeric_limits<float>::max();
}

std::vector<Chunk> Segmenter::take_chunks(std::vector<float>& buffer, uint32_t rate) {
  const uint32_t r = std::max<uint32_t>(rate, 8000);
  const Lengths at = lengths_at(r);
  const size_t length = buffer.size();

  // A caller that shortened the buffer behind our back: measure it anew rather than read past it.
  if (scan > length) drop_front(buffer, 0);

  // Only whole frames are measured; a partial tail waits for the next call's samples.
  while (scan + at.frame <= length) {
    const size_t frame_start = scan;
    const float level = frame_level(buffer.data() + frame_start, at.frame);
    const float threshold = std::max(3.0f * noise_floor, 0.004f);
    if (level > threshold) {
      if (!speech_start) speech_start = frame_start;
      voice_end = frame_start + at.frame;
    } else {
      // The floor learns only from quiet frames, moving 2 % toward each; speech frames never raise
      // it, and the 0.004 minimum threshold keeps a near-silent floor from triggering on hiss.
      noise_floor = level * 0.02f + noise_floor * 0.98f;
    }
    // Only frames starting between 6 and 10 s after the speech start compete as the forced cut
    // point.
    if (speech_start && frame_start >= *speech_start + at.cut_from && frame_start < *speech_start + at.cut_to &&
        level < best_level) {
      best_cut = frame_start;
      best_level = level;
    }
    scan = frame_start + at.frame;
  }

  std::vector<Chunk> chunks;
  if (!speech_start) {
    // Without speech the buffer is kept to 0.3 s once it passes 3 s: at 16 kHz, 50000 samples drop
    // 45200.
    if (length > at.idle_limit) drop_front(buffer, length - at.idle_tail);
    return chunks;
  }

  const size_t start = *speech_start;
  const size_t voiced = minus(voice_end, start);
  const size_t silence = minus(length, voice_end);
  const size_t elapsed = minus(length, start);
  const bool have_cut = best_level < std::numeric_limits<float>::max();
  const size_t cut_at = have_cut ? best_cut : length;

  size_t from = 0, to = 0, end = 0;
  if (voiced < at.min_voiced) {
    // Under 0.3 s of voice is dropped once 10 s have passed, up to the quietest frame or, with
    // none found, the whole buffer.
    if (elapsed >= at.cut_to) drop_front(buffer, cut_at);  // a click, not speech
    return chunks;
  }
  if ((silence >= at.short_pause && elapsed >= at.min_for_short_pause) || silence >= at.long_pause) {
    from = minus(start, at.margin);
    to = std::min(voice_end + at.margin, length);
    end = to;
  } else if (elapsed >= at.cut_to) {
    from = minus(start, at.margin);
    // With no quiet frame recorded in the 6–10 s window, cut_at is the buffer end and the whole
    // utterance goes out.
    to = cut_at;
    end = cut_at;
  } else {
    return chunks;
  }

  Chunk chunk;
  std::span<const float> range(buffer.data() + from, to - from);
  if (rate == 16000 || range.empty())
    chunk.samples.assign(range.begin(), range.end());
  else
    chunk.samples = resample(range, r, 16000);
  // Milliseconds from track start: at 48 kHz, consumed 480000 and from 24000 give
  // 504000·1000/48000 = 10500 ms.
  chunk.start = (consumed + from) * 1000 / r;
  chunks.push_back(std::move(chunk));
  drop_front(buffer, end);
  return chunks;
}

}  // namespace duvuzav::transcribe
