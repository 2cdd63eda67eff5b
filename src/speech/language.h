// Thai or English: the model's language probabilities reduced to one number, the English share
// (English over English plus Thai), and the rules that turn shares into languages.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/whisper_context.h"

namespace duvuzav::transcribe {

// The English odds of the Thai models are multiplied by about 20000 (e^9.903438).
inline constexpr double thai_model_bias = 9.903438;

// The English share of the first 30 s of the samples, from the model of `state`; none under 1.5 s,
// with 0 threads, when the library fails, or when the audio is neither language clearly enough.
// Replaces the state's spectrogram: never while a decode uses the state.
std::optional<float> english_share(DecodingState& state, std::span<const float> samples, int threads);

// The share from the two probabilities, with the Thai-model bias when `biased`.
std::optional<float> share_from_probabilities(float p_en, float p_th, bool biased);

// Follows the language of a live stream of utterances: switches after a clear run of votes for the
// other language.
struct AutoLang {
  std::deque<bool> window;  // the last votes, oldest first; true = English
  std::string current = "th";

  // The new language when this share tips the switch, else none.
  std::optional<std::string> observe(float share);
};

// One language per segment of a recording: clear shares decide alone, the others by the majority of
// their neighbours (three on each side), Thai on a tie.
std::vector<std::string> smooth_languages(std::span<const std::optional<float>> shares);
// The same for one segment. Only its neighbours count, so the shares need to reach only
// LANGUAGE_NEIGHBOURS past it (or the recording's end).
constexpr size_t LANGUAGE_NEIGHBOURS = 3;
std::string smooth_language(std::span<const std::optional<float>> shares, size_t index);

}  // namespace duvuzav::transcribe
