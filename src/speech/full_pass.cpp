/*
 * Turns a whole 16 kHz track into timed transcript lines. find_windows runs voice-activity
 * detection on its own thread and merges the speech regions with merge_windows. Every
 * transcribe_recording overload ends in decode_windows, which walks the windows in order: it
 * scores languages a few windows ahead, skips chime-like windows, pads short ones, and builds
 * parameters with window_params and a prompt with window_prompt. It then runs whisper and appends
 * the lines that pass add_window_lines. The lines vector carries state across windows, feeding
 * both later prompts and the repeat filter, and beam search turns to greedy for good once
 * keeps_beam says decoding has fallen behind.
 */
#include "speech/full_pass.h"

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>

#include "core/text.h"
#include "speech/echo.h"
#include "speech/language.h"
#include "speech/vad.h"

namespace duvuzav::transcribe {
namespace {

constexpr size_t rate = 16000;
constexpr size_t window_gap_limit = 32000;    // 2 s
constexpr size_t window_length_limit = 400000;  // 25 s
constexpr size_t language_sample = 480000;    // 30 s
// Windows shorter than this are zero-padded to this length before decoding.
constexpr size_t minimum_decode = 17600;      // 1.1 s
// The detector steps through the track 512 samples at a time, each step a handful of small
// operations: handing them to more threads costs far more than it saves (several times the time on
// four threads), and the regions come out the same whatever the thread count.
constexpr int vad_threads = 1;

// Uses beam size 5 or greedy best_of 1. With zero temperature and zero increment, no temperature
// fallback retries happen. no_context leaves each window with only the prompt it is given.
whisper_full_params window_params(bool beam, int threads, bool no_timestamps, const std::string& language,
                                  size_t padded) {
  whisper_full_params params;
  if (beam) {
    params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.beam_search.beam_size = 5;
    params.beam_search.patience = -1.0f;
  } else {
    params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
  }
  params.n_threads = threads;
  params.no_context = true;
  params.no_timestamps = no_timestamps;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.max_tokens = token_budget(padded);
  // params keeps a pointer into `language`, so that string must outlive the whisper call.
  params.language = language.c_str();
  params.suppress_blank = true;
  params.temperature = 0.0f;
  params.temperature_inc = 0.0f;
  params.no_speech_thold = 0.6f;
  return params;
}

// The pass over known windows with a state of its own.
Result<std::vector<Line>> decode_windows(DecodingState& state, std::span<const float> samples, const Windows& windows,
                                         std::string_view language, std::string_view vocabulary,
                                         const Progress& progress, int threads, const Scoring& scoring = {});

}  // namespace

// Expects ranges in order. The gap clamps to 0 on overlap, and the length is measured from the
// window's first sample to the new end. Window (0, 160000) and range (180000, 300000) give gap
// 20000 and length 300000, so they merge into (0, 300000). A single range longer than 25 s still
// becomes one window and is not split.
Windows merge_windows(std::span<const std::pair<size_t, size_t>> ranges) {
  Windows windows;
  for (auto [first, end] : ranges) {
    if (!windows.empty()) {
      auto& last = windows.back();
      size_t gap = first > last.second ? first - last.second : 0;
      size_t length = end > last.first ? end - last.first : 0;
      if (gap < window_gap_limit && length <= window_length_limit) {
        last.second = std::max(last.second, end);
        continue;
      }
    }
    windows.emplace_back(first, end);
  }
  return windows;
}

std::string window_prompt(std::string_view vocabulary, std::span<const Line> lines, size_t run_start) {
  run_start = std::min(run_start, lines.size());
  // Takes at most the last three lines, and none before run_start, so lines of another language
  // never reach the prompt.
  size_t from = std::max(run_start, lines.size() >= 3 ? lines.size() - 3 : 0);
  std::string recent;
  for (size_t i = from; i < lines.size(); ++i) {
    if (!recent.empty()) recent += ' ';
    recent += lines[i].text;
  }
  std::u32string scalars = text::decode(recent);
  // The text is cut by code points, not bytes, so a multi-byte Thai character is never split.
  if (scalars.size() > 120) scalars.erase(0, scalars.size() - 120);
  std::string prompt = std::string(vocabulary) + " " + text::encode(scalars);
  // Trimming removes the joining space when vocabulary or recent text is empty; when both are
  // empty the prompt is empty and decode_windows sets none.
  return std::string(text::trim(prompt));
}

bool keeps_beam(uint64_t decoded_samples, double elapsed_seconds) {
  if (decoded_samples <= language_sample) return true;
  // For example, 60 s of audio decoded in 14 s gives 56 ≤ 60, so beam stays; in 16 s it gives 64 >
  // 60, so beam is dropped.
  return !(elapsed_seconds * 4.0 > static_cast<double>(decoded_samples) / double(rate));
}

void add_window_lines(std::vector<Line>& lines, std::span<const DecodedSegment> segments, std::string_view language,
                      size_t window_start) {
  // Converts the window start to milliseconds: sample 32000 gives base 2000. A segment t0 of 150
  // then becomes 2000 + 1500 = 3500; negative times clamp to 0.
  uint64_t base = uint64_t(window_start) * 1000 / rate;
  for (const DecodedSegment& segment : segments) {
    if (segment.no_speech > 0.6f || segment.confidence < 0.4f || !segment.text) continue;
    std::string text(text::trim(*segment.text));
    if (text.empty() || looks_like_garbage(text, language)) continue;
    std::optional<std::string> cleaned = clean_up(text);
    if (!cleaned) continue;
    // lines is shared across windows, so a line equal to, or more than 0.9 similar to, the last
    // kept line is dropped even across a window boundary.
    if (!lines.empty() && (lines.back().text == *cleaned || similarity(lines.back().text, *cleaned) > 0.9f)) continue;
    lines.push_back({std::move(*cleaned), base + uint64_t(std::max<int64_t>(segment.t0, 0)) * 10,
                     base + uint64_t(std::max<int64_t>(segment.t1, 0)) * 10});
  }
}

Result<std::vector<Line>> transcribe_recording(const ModelHandle& model, std::span<const float> samples,
                                               std::string_view language, const std::filesystem::path& vad_path,
                                               std::string_view vocabulary, const Progress& progress) {
  return transcribe_recording(model, samples, language, vad_path, vocabulary, progress, thread_count());
}

std::future<Result<Windows>> find_windows(std::span<const float> samples, const std::filesystem::path& vad_path) {
  // The lambda copies the span, not the samples, so the caller's buffer must stay alive. The
  // detector context is freed when the lambda returns.
  return std::async(std::launch::async, [samples, vad_path]() -> Result<Windows> {
    init_library();
    // The detector takes the sample count as a signed 32-bit number (about 37 hours).
    if (samples.size() > size_t(std::numeric_limits<int>::max()))
      return fail("the recording is too long for voice-activity detection");
    VadContext vad = TRY(with_context(load_vad(vad_path, vad_threads), "could not load the voice-activity model"));
    auto regions = detect_speech(vad.get(), samples, VadSettings{.min_silence_ms = 300, .pad_ms = 200});
    if (!regions) return fail(with_library_errors(Error("voice-activity detection failed")));
    return merge_windows(region_ranges(*regions, samples.size()));
  });  // the detector is freed before decoding starts
}

Result<std::vector<Line>> transcribe_recording(const ModelHandle& model, std::span<const float> samples,
                                               std::string_view language, const std::filesystem::path& vad_path,
                                               std::string_view vocabulary, const Progress& progress, int threads) {
  return transcribe_recording(model, samples, find_windows(samples, vad_path), language, vocabulary, progress,
                              threads);
}

Result<std::vector<Line>> transcribe_recording(const ModelHandle& model, std::span<const float> samples,
                                               std::future<Result<Windows>> found, std::string_view language,
                                               std::string_view vocabulary, const Progress& progress, int threads) {
  init_library();
  // The decoding state is made while the detector runs; a failed detector fails the pass before any
  // decoding, a failed state once the detector is done.
  Result<DecodingState> made = new_state(model);
  Windows windows = TRY(found.get());
  DecodingState state = TRY(std::move(made));
  return decode_windows(state, samples, windows, language, vocabulary, progress, threads);
}

Result<std::vector<Line>> transcribe_recording(const ModelHandle& model, std::span<const float> samples,
                                               Windows windows, std::string_view language,
                                               std::string_view vocabulary, const Progress& progress, int threads,
                                               const Scoring& scoring) {
  init_library();
  DecodingState state = TRY(new_state(model));
  return decode_windows(state, samples, windows, language, vocabulary, progress, threads, scoring);
}

namespace {

Result<std::vector<Line>> decode_windows(DecodingState& state, std::span<const float> samples, const Windows& windows,
                                         std::string_view language, std::string_view vocabulary,
                                         const Progress& progress, int threads, const Scoring& scoring) {
  // With "auto" each window's language is scored only when its decoding comes near: the smoothing looks
  // three windows either side, so the shares reach that far ahead. A pass stopped early scores no
  // more than it decoded, and a caller's time rule sees scoring and decoding as they go.
  const bool scores = language == "auto";
  const std::string fixed_language = scores ? std::string() : without_nul(language);
  std::vector<std::optional<float>> shares;
  std::chrono::steady_clock::duration scoring_time{};  // not the decoding's: beam search is kept by that alone
  // Scores windows up to index + LANGUAGE_NEIGHBOURS, never past the end. Each is scored once, in
  // order, from at most its first 30 s. The time goes into scoring_time, which the beam rule
  // subtracts.
  auto score_ahead = [&](size_t index) {
    const size_t until = std::min(windows.size(), index + LANGUAGE_NEIGHBOURS + 1);
    if (!scores || shares.size() >= until) return;
    if (scoring) scoring(until);
    const auto scoring_began = std::chrono::steady_clock::now();
    while (shares.size() < until) {
      auto [first, end] = windows[shares.size()];
      size_t sample_end = std::min(end, first + language_sample);
      shares.push_back(english_share(state, samples.subspan(first, sample_end - first), threads));
    }
    scoring_time += std::chrono::steady_clock::now() - scoring_began;
  };
  const size_t count = windows.size();
  // Setting DUVUZAV_GREEDY makes the pass greedy from its first window.
  bool beam = std::getenv("DUVUZAV_GREEDY") == nullptr;
  bool no_timestamps = state.model->wants_no_timestamps;
  std::string prompt_vocabulary = without_nul(vocabulary);
  auto began = std::chrono::steady_clock::now();

  std::vector<Line> lines;
  uint64_t decoded = 0;
  std::string run_language;
  size_t run_start = 0;
  // Clamping to at least 1 keeps the progress fraction finite for an empty track.
  float total = static_cast<float>(std::max<size_t>(samples.size(), 1));
  for (size_t i = 0; i < count; ++i) {
    auto [first, end] = windows[i];
    score_ahead(i);
    if (progress && !progress(static_cast<float>(first) / total)) return fail("stopped");
    // Checks the window plus one second after it, clipped to the track. A chime-like window is
    // neither decoded nor counted in decoded.
    if (looks_like_chime(samples.subspan(first, std::min(end + rate, samples.size()) - first))) continue;
    // Only a window under 1.1 s needs a padded copy; the others are decoded in place.
    std::span<const float> buffer = samples.subspan(first, end - first);
    std::vector<float> padded;
    // padded lives until the end of the iteration, which buffer relies on while it points into it.
    if (buffer.size() < minimum_decode) {
      padded.assign(buffer.begin(), buffer.end());
      padded.resize(minimum_decode, 0.0f);
      buffer = padded;
    }

    const std::string window_language = scores ? smooth_language(shares, i) : fixed_language;
    whisper_full_params params = window_params(beam, threads, no_timestamps, window_language, buffer.size());
    // A language change starts a new run, so the next prompt holds no lines of the earlier
    // language.
    if (window_language != run_language) {
      run_start = lines.size();
      run_language = window_language;
    }
    std::string prompt = window_prompt(prompt_vocabulary, lines, run_start);
    if (!prompt.empty()) params.initial_prompt = prompt.c_str();

    // Earlier errors are cleared, so decode_error reports only this call's.
    clear_library_errors();
    int code = whisper_full_with_state(state.context(), state.state.get(), params, buffer.data(), int(buffer.size()));
    if (code != 0) return fail(decode_error(code));

    // Only the unpadded window length counts, so padding cannot make decoding look faster.
    decoded += end - first;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began - scoring_time;
    // Once beam is dropped it is never restored.
    if (beam && !keeps_beam(decoded, elapsed.count())) beam = false;

    bool debug = std::getenv("DUVUZAV_DEBUG_SEGMENTS") != nullptr;
    add_window_lines(lines, decoded_segments(state, debug), window_language, first);
  }
  if (progress) progress(1.0f);
  return lines;
}

}  // namespace

}  // namespace duvuzav::transcribe
