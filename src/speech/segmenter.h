// Cuts an endless capture track into utterances by the level of its 20 ms frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "speech/chunk.h"

namespace duvuzav::transcribe {

// One per track. Positions are sample indices into the caller's buffer at the capture rate; the
// segmenter removes samples from the front of that buffer (before each cut, and idle audio older
// than 3 s) and counts them in `consumed`, so chunk start times stay relative to the track start.
struct Segmenter {
  std::optional<size_t> speech_start;  // first frame of the open utterance
  uint64_t consumed = 0;               // samples removed from the front of the buffer so far
  size_t scan = 0;                     // start of the next frame not yet measured
  size_t voice_end = 0;                // end of the last voiced frame
  size_t best_cut = 0;                 // start of the quietest frame 6..10 s into the utterance
  float best_level = std::numeric_limits<float>::max();  // its level; the maximum means none yet
  float noise_floor = 0.002f;          // running background level

  // Measures the frames appended since the last call and returns at most one finished utterance,
  // resampled to 16 kHz and stamped with its start in milliseconds from the track start. An
  // utterance ends after a pause of 0.6 s (when it is 2 s long) or 1.0 s; speech without a pause is
  // cut at the quietest frame between 6 and 10 s after its start.
  std::vector<Chunk> take_chunks(std::vector<float>& buffer, uint32_t rate);

 private:
  void drop_front(std::vector<float>& buffer, size_t count);
};

}  // namespace duvuzav::transcribe
