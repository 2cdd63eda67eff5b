/*
 * Turns one utterance of 16 kHz samples into text through the whisper library. run rejects chimes
 * and keeps only detected speech when a detector loaded, joining it with short gaps. It pads the
 * result to at least 1.1 s, sizes the encoder context and token budget by length, decodes on the
 * transcriber's own state, then filters and cleans the decoded segments into one text. create
 * builds the transcriber with its optional detector and state, and warmup runs one short decode of
 * silence before real use. The decode parameters borrow the transcriber's language string, so it
 * must not change while a decode runs.
 */
#include "speech/transcriber.h"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <format>
#include <limits>

#include "core/log.h"
#include "core/text.h"
#include "speech/clean.h"
#include "speech/echo.h"
#include "speech/language.h"

namespace duvuzav::transcribe {
namespace {

// 17600 / 16000 = 1.1 s; run pads shorter speech with trailing zeros up to this length.
constexpr size_t minimum_decode = 17600;  // the library skips input under 1.0 s; 1.1 s is safe
// The detector's 512-sample steps are too small to share among threads: one thread finds the same
// speech in a fraction of the time.
constexpr int vad_threads = 1;

// Read at each decode; any value, even an empty one, turns the segment prints on.
bool debug_segments() { return std::getenv("DUVUZAV_DEBUG_SEGMENTS") != nullptr; }

bool has_visible_text(std::string_view text) { return !text::trim(text).empty(); }

// Greedy decoding uses one candidate and zero temperature with no increase, and no_context keeps
// one utterance's text from prompting the next. The language pointer borrows the transcriber's
// string, which must stay unchanged until the decode returns.
whisper_full_params live_params(const Transcriber& transcriber) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = transcriber.language.c_str();
  params.n_threads = transcriber.threads;
  params.no_context = true;
  params.suppress_blank = true;
  params.temperature = 0.0f;
  params.temperature_inc = 0.0f;
  params.no_speech_thold = 0.6f;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.no_timestamps = transcriber.state.model->wants_no_timestamps;
  return params;
}

}  // namespace

// Five seconds (80000 samples) gives trunc(75) + 24 = 99 tokens.
int token_budget(size_t samples) {
  float seconds = static_cast<float>(samples) / 16000.0f;
  return static_cast<int>(std::trunc(seconds * 15.0f)) + 24;
}

DecodeBudget decode_budget(size_t samples) {
  float seconds = static_cast<float>(samples) / 16000.0f;
  int context = static_cast<int>(std::trunc(seconds * 50.0f)) + 128;
  // The context is clamped, rounded up to a multiple of 256 and capped again, since 1500 would
  // round up to 1536. For example, 1.1 s gives 183, then 384, then 512, and 30 s gives 1628, then
  // 1500, then 1536, then 1500, so the results are 512, 768, 1024, 1280 or 1500.
  context = std::clamp(context, 384, 1500);
  context = (context + 255) / 256 * 256;
  if (context >= 1500) context = 1500;
  return {context, token_budget(samples)};
}

bool is_control_token(std::string_view token) {
  return token.size() >= 2 && (token.starts_with("[_") || token.starts_with("<|"));
}

float segment_confidence(const DecodingState& state, int segment, int tokens) {
  float sum = 0.0f;
  int counted = 0;
  for (int token = 0; token < tokens; ++token) {
    const char* piece =
        whisper_full_get_token_text_from_state(state.context(), state.state.get(), segment, token);
    // Tokens without text are skipped too and do not count toward the mean, so probabilities 0.9
    // and 0.5 beside a control token give 0.7.
    if (piece == nullptr || is_control_token(text::sanitize(piece))) continue;
    sum += whisper_full_get_token_p_from_state(state.state.get(), segment, token);
    ++counted;
  }
  return counted == 0 ? 0.0f : sum / static_cast<float>(counted);
}

std::vector<DecodedSegment> decoded_segments(const DecodingState& state, bool debug) {
  std::vector<DecodedSegment> segments;
  whisper_state* raw = state.state.get();
  int count = whisper_full_n_segments_from_state(raw);
  for (int i = 0; i < count; ++i) {
    DecodedSegment segment;
    // A null text leaves the optional empty, which utterance_text then drops.
    if (const char* piece = whisper_full_get_segment_text_from_state(raw, i)) segment.text = text::sanitize(piece);
    segment.no_speech = whisper_full_get_segment_no_speech_prob_from_state(raw, i);
    segment.confidence = segment_confidence(state, i, whisper_full_n_tokens_from_state(raw, i));
    segment.t0 = whisper_full_get_segment_t0_from_state(raw, i);
    segment.t1 = whisper_full_get_segment_t1_from_state(raw, i);
    if (debug)
      log("[seg] no_speech {:.2f} conf {:.2f} {}", segment.no_speech, segment.confidence,
          text::debug_quoted(segment.text.value_or("")));
    segments.push_back(std::move(segment));
  }
  return segments;
}

bool looks_like_garbage(std::string_view utf8, std::string_view language) {
  std::u32string scalars = text::decode(utf8);
  // A replacement character rejects the text in every language; the script check below applies
  // only to Thai and English.
  if (scalars.find(U'\uFFFD') != std::u32string::npos) return true;
  if (language != "th" && language != "en") return false;
  return std::ranges::any_of(scalars, [](char32_t c) {
    return (c >= 0x0400 && c <= 0x04FF) || (c >= 0x0600 && c <= 0x06FF) || (c >= 0x1100 && c <= 0x11FF) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
  });
}

std::optional<std::string> clean_up(std::string_view decoded) {
  std::string text = collapse_repeats(decoded);
  text = collapse_long_repeats(text);
  text = dedupe_halves(text);
  return clean(text);
}

std::optional<std::string> utterance_text(std::span<const DecodedSegment> segments, std::string_view language) {
  std::vector<std::string> kept;
  for (const DecodedSegment& segment : segments) {
    // Either test alone drops a segment: no_speech 0.7 drops even a confident one.
    if (segment.no_speech > 0.6f || segment.confidence < 0.4f || !segment.text) continue;
    std::string text(text::trim(*segment.text));
    if (text.empty() || looks_like_garbage(text, language)) continue;
    // A text equal to, or more than 0.9 similar to, any earlier kept text is dropped, so the first
    // wording wins and the order is kept.
    bool repeated = std::ranges::any_of(
        kept, [&](const std::string& earlier) { return earlier == text || similarity(earlier, text) > 0.9f; });
    if (!repeated) kept.push_back(std::move(text));
  }
  std::string joined;
  for (const std::string& text : kept) {
    if (!joined.empty()) joined += ' ';
    joined += text;
  }
  return clean_up(joined);
}

std::optional<std::vector<float>> join_speech(std::span<const float> samples,
                                              std::span<const std::pair<size_t, size_t>> ranges) {
  std::vector<float> speech;
  size_t spoken = 0;
  for (auto [first, end] : ranges) {
    // 3200 zeros are 0.2 s at 16 kHz, put only between ranges and never before the first.
    if (!speech.empty()) speech.insert(speech.end(), 3200, 0.0f);
    speech.insert(speech.end(), samples.begin() + static_cast<ptrdiff_t>(first),
                  samples.begin() + static_cast<ptrdiff_t>(end));
    spoken += end - first;
  }
  // Only range lengths count, not the gaps. Ranges of 3000 and 4000 samples give 7000, under the
  // 8000 needed, so the result is none although the joined buffer holds 10200.
  if (spoken <= 7999) return std::nullopt;
  return speech;
}

Result<Transcriber> Transcriber::create(ModelHandle model, std::string_view language,
                                        const std::optional<std::filesystem::path>& vad_path) {
  Transcriber transcriber;
  transcriber.threads = thread_count();
  // A missing VAD file silently means no detector, and a load failure is only logged; only a
  // failure of the model state fails the call.
  if (vad_path && std::filesystem::exists(*vad_path)) {
    auto vad = load_vad(*vad_path, vad_threads);
    if (vad) {
      transcriber.vad = std::move(*vad);
      transcriber.has_vad = true;
    } else {
      log("[vad] disabled: {}", vad.error().full());
    }
  }
  transcriber.language = without_nul(language);
  transcriber.state = TRY(new_state(std::move(model)));
  return transcriber;
}

void Transcriber::warmup() {
  std::vector<float> silence(minimum_decode, 0.0f);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = language.c_str();
  params.n_threads = threads;
  params.print_progress = false;
  params.print_realtime = false;
  // A small encoder context and at most 8 tokens keep the warm-up short. Its return code is
  // ignored, and the library errors it leaves are cleared.
  params.audio_ctx = 512;
  params.max_tokens = 8;
  params.no_timestamps = state.model->wants_no_timestamps;
  whisper_full_with_state(state.context(), state.state.get(), params, silence.data(), int(silence.size()));
  clear_library_errors();
}

void Transcriber::set_language(std::string_view code) { language = without_nul(code); }

std::optional<std::vector<float>> Transcriber::speech_only(std::span<const float> samples) {
  if (!has_vad) return std::vector<float>(samples.begin(), samples.end());
  auto regions = detect_speech(vad.get(), samples, VadSettings{.min_silence_ms = 200, .pad_ms = 150});
  // When the detector fails, all samples pass; only join_speech, on too little speech, yields
  // none.
  if (!regions) return std::vector<float>(samples.begin(), samples.end());
  return join_speech(samples, region_ranges(*regions, samples.size()));
}

Result<std::optional<std::string>> Transcriber::run(std::span<const float> samples, std::string_view prompt) {
  if (looks_like_chime(samples)) return std::nullopt;
  std::optional<std::vector<float>> speech = speech_only(samples);
  if (!speech) return std::nullopt;
  if (speech->size() < minimum_decode) speech->resize(minimum_decode, 0.0f);
  if (speech->size() > size_t(std::numeric_limits<int>::max())) return fail("the utterance is too long to decode");

  whisper_full_params params = live_params(*this);
  // The copy lives until the decode returns, since params keep only its c_str pointer.
  std::string initial_prompt = without_nul(prompt);
  if (has_visible_text(initial_prompt)) params.initial_prompt = initial_prompt.c_str();
  DecodeBudget budget = decode_budget(speech->size());
  params.audio_ctx = budget.audio_ctx;
  params.max_tokens = budget.max_tokens;

  // Errors left from earlier library calls are cleared before this decode.
  clear_library_errors();
  int code = whisper_full_with_state(state.context(), state.state.get(), params, speech->data(), int(speech->size()));
  if (code != 0) return fail(decode_error(code));
  return utterance_text(decoded_segments(state, debug_segments()), language);
}

// Unlike in run, the speech is not padded to 1.1 s here.
std::optional<float> Transcriber::english_share(std::span<const float> samples) {
  if (looks_like_chime(samples)) return std::nullopt;
  std::optional<std::vector<float>> speech = speech_only(samples);
  if (!speech) return std::nullopt;
  return transcribe::english_share(state, *speech, threads);
}

}  // namespace duvuzav::transcribe
