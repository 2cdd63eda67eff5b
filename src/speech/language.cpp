/*
 * Reduces the model's language probabilities to an English share and turns shares into languages.
 * english_share runs detection on the state's spectrogram and passes the English and Thai
 * probabilities to share_from_probabilities, which adds the Thai-model bias in log-odds. Live
 * shares then go one at a time to AutoLang::observe, and a recording's shares go to
 * smooth_languages.
 */
#include "speech/language.h"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <format>
#include <limits>

#include "core/log.h"

namespace duvuzav::transcribe {
namespace {

// Scientific notation as the diagnostic lines write it: "1.0e-4", "5.0e-1", "1.0e0".
std::string exponent_text(float value) {
  std::string text = std::format("{:.1e}", value);
  size_t e = text.find('e');
  if (e == std::string::npos) return text;
  // The exponent is reparsed as an integer to drop its padding: "1.0e-04" becomes "1.0e-4".
  return std::format("{}e{}", text.substr(0, e), std::stoi(text.substr(e + 1)));
}

}  // namespace

std::optional<float> share_from_probabilities(float p_en, float p_th, bool biased) {
  if (!(p_en + p_th >= 0.05f)) return std::nullopt;
  float raw = std::clamp(p_en / (p_en + p_th), 1e-9f, 1.0f);
  // The clamp keeps the logarithm finite; a raw share of 1 returns early because its odds would
  // divide by zero.
  if (raw >= 1.0f) return 1.0f;
  // Example: p_en 0.3 and p_th 0.6 give log-odds -0.69; with the bias that is 9.21, a share of
  // about 0.9999.
  double log_odds = std::log(double(raw) / (1.0 - double(raw))) + (biased ? thai_model_bias : 0.0);
  return static_cast<float>(1.0 / (1.0 + std::exp(-log_odds)));
}

std::optional<float> english_share(DecodingState& state, std::span<const float> samples, int threads) {
  if (samples.size() < 24000 || threads <= 0 || samples.size() > size_t(std::numeric_limits<int>::max()))
    return std::nullopt;
  if (whisper_pcm_to_mel_with_state(state.context(), state.state.get(), samples.data(), int(samples.size()),
                                    threads) != 0)
    return std::nullopt;
  std::vector<float> probabilities(size_t(whisper_lang_max_id()) + 1, 0.0f);
  if (whisper_lang_auto_detect_with_state(state.context(), state.state.get(), 0, threads, probabilities.data()) < 0)
    return std::nullopt;
  auto probability = [&](const char* code) {
    int id = whisper_lang_id(code);
    return id >= 0 && size_t(id) < probabilities.size() ? probabilities[size_t(id)] : 0.0f;
  };
  float p_en = probability("en"), p_th = probability("th");
  std::optional<float> share = share_from_probabilities(p_en, p_th, state.model->thai_bias);
  if (share && std::getenv("DUVUZAV_DEBUG_SEGMENTS") != nullptr) {
    float raw = std::clamp(p_en / (p_en + p_th), 1e-9f, 1.0f);
    log("[lang] raw {} -> {:.2f}", exponent_text(raw), *share);
  }
  return share;
}

std::optional<std::string> AutoLang::observe(float share) {
  window.push_back(share > 0.5f);
  if (window.size() > 6) window.pop_front();
  bool english_now = current == "en";
  auto disagreeing = static_cast<size_t>(std::count(window.begin(), window.end(), !english_now));
  // A switch needs 3 opposing votes making at least five sixths of the window: 3 of 3 and 5 of 6
  // switch, 3 of 4 and 4 of 6 do not.
  if (disagreeing < 3 || disagreeing * 6 < window.size() * 5) return std::nullopt;
  current = english_now ? "th" : "en";
  window.clear();
  return current;
}

std::string smooth_language(std::span<const std::optional<float>> shares, size_t index) {
  const std::optional<float>& share = shares[index];
  if (share && *share >= 0.9f) return "en";
  if (share && *share <= 0.2f) return "th";
  size_t present = 0, english = 0;
  // Starts at 0 rather than wrapping below it near the start; the segment itself counts too.
  for (size_t j = index >= LANGUAGE_NEIGHBOURS ? index - LANGUAGE_NEIGHBOURS : 0;
       j <= index + LANGUAGE_NEIGHBOURS && j < shares.size(); ++j) {
    if (!shares[j]) continue;
    ++present;
    if (*shares[j] > 0.5f) ++english;
  }
  // A tie gives Thai: 2 English of 4 present is not a majority.
  return present > 0 && 2 * english > present ? "en" : "th";
}

std::vector<std::string> smooth_languages(std::span<const std::optional<float>> shares) {
  std::vector<std::string> languages;
  languages.reserve(shares.size());
  for (size_t i = 0; i < shares.size(); ++i) languages.push_back(smooth_language(shares, i));
  return languages;
}

}  // namespace duvuzav::transcribe
