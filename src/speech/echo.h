// Echo of the speaker output in the microphone track, text likeness, and notification chimes.
//
// Levels are one root mean square per 20 ms frame (320 samples at 16 kHz); index i of the
// microphone levels and of the speaker levels cover the same 20 ms.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace duvuzav::transcribe {

struct EchoLag {
  size_t lag = 0;      // frames the microphone trails the speaker by (0..20)
  float score = -1.0f;  // Pearson correlation of the log levels at that lag; -1 when unusable
};

// The acoustic delay of the speaker output in the microphone, found by correlating log levels.
EchoLag echo_lag(std::span<const float> mic_levels, std::span<const float> speaker_levels);

// One flag per frame of the shorter track: true where the microphone carries the user's own voice
// (or there is nothing to remove), false where it carries only echo. None without a reliable echo
// relation between the tracks.
std::optional<std::vector<bool>> echo_keep(std::span<const float> mic_levels, std::span<const float> speaker_levels);

// Silences the echo-only frames of a whole 16 kHz microphone track; answers the share silenced.
float gate_echo(std::span<float> mic, std::span<const float> speaker);

// The share of a's character pairs (whitespace removed) that also occur in b.
float echo_share(std::string_view a, std::string_view b);
// Shared character pairs divided by the smaller pair count of the two texts.
float similarity(std::string_view a, std::string_view b);

// A short steady tone that decays (a notification sound), in mono 16 kHz samples.
bool looks_like_chime(std::span<const float> samples);

// Root mean square of each whole frame of `frame` samples.
std::vector<float> frame_levels(std::span<const float> samples, size_t frame);

}  // namespace duvuzav::transcribe
