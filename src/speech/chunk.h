// The records that speech recognition hands between its steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace duvuzav::transcribe {

// One utterance: mono 16 kHz samples and its start in milliseconds from the start of the track.
struct Chunk {
  std::vector<float> samples;
  uint64_t start = 0;
};

// One line of a whole-recording pass, times in milliseconds from the start of the track.
struct Line {
  std::string text;
  uint64_t start = 0;
  uint64_t end = 0;
};

}  // namespace duvuzav::transcribe
