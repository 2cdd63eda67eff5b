// The whole-recording pass: a recorded track (16 kHz mono) becomes timed transcript lines, with
// voice-activity windows of up to 25 s, a language per window, beam search while the machine keeps
// up, and the recent text of the same language as each window's prompt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "speech/chunk.h"
#include "speech/transcriber.h"
#include "speech/whisper_context.h"

namespace duvuzav::transcribe {

// Called before every window with the fraction of the track reached, and with 1.0 at the end;
// answering false before a window stops the pass with the error "stopped". An empty one never stops it.
using Progress = std::function<bool(float)>;

// Told, with "auto", that the languages of the windows up to (not including) the given index are scored
// now, before the pass goes on. Each window's language is scored a few windows ahead of its decoding,
// so a caller that times the pass can tell scoring from decoding.
using Scoring = std::function<void(size_t)>;

// Decoding windows of a track: pairs (first sample, end sample), in order.
using Windows = std::vector<std::pair<size_t, size_t>>;

// The voice-activity step of a pass, on a thread of its own: it runs while the caller loads the
// model and the pass makes its decoding state. The samples must stay until the answer is taken (or
// the future is dropped, which waits for it).
std::future<Result<Windows>> find_windows(std::span<const float> samples, const std::filesystem::path& vad_path);

// Lines of the whole track in time order. `language` is "th", "en" or "auto" (a language per window);
// `vocabulary` goes in front of every prompt. The model's own switches (no timestamps) apply.
Result<std::vector<Line>> transcribe_recording(const ModelHandle& model, std::span<const float> samples,
                                               std::string_view language, const std::filesystem::path& vad_path,
                                               std::string_view vocabulary, const Progress& progress);
// The same with a given decoder thread count instead of the machine's (benchmarks compare at one).
Result<std::vector<Line>> transcribe_recording(const ModelHandle& model, std::span<const float> samples,
                                               std::string_view language, const std::filesystem::path& vad_path,
                                               std::string_view vocabulary, const Progress& progress, int threads);
// The same over the windows `find_windows` is finding on the same samples.
Result<std::vector<Line>> transcribe_recording(const ModelHandle& model, std::span<const float> samples,
                                               std::future<Result<Windows>> windows, std::string_view language,
                                               std::string_view vocabulary, const Progress& progress, int threads);
// The same over windows already found on the same samples.
Result<std::vector<Line>> transcribe_recording(const ModelHandle& model, std::span<const float> samples,
                                               Windows windows, std::string_view language,
                                               std::string_view vocabulary, const Progress& progress, int threads,
                                               const Scoring& scoring = {});

// Speech ranges merged into decoding windows: a range joins the last window when the gap is under
// 2 s and the window stays within 25 s.
Windows merge_windows(std::span<const std::pair<size_t, size_t>> ranges);

// The prompt of a window: the vocabulary and the last 120 characters of the last three lines of the
// current language run (the lines from `run_start` on), trimmed.
std::string window_prompt(std::string_view vocabulary, std::span<const Line> lines, size_t run_start);

// Beam search stays while the decoded audio is at least four times the time spent (checked once more
// than 30 s has been decoded).
bool keeps_beam(uint64_t decoded_samples, double elapsed_seconds);

// Adds the window's decoded segments that pass the filters as lines (times from the window start),
// cleaned, and never repeating the line before.
void add_window_lines(std::vector<Line>& lines, std::span<const DecodedSegment> segments, std::string_view language,
                      size_t window_start);

}  // namespace duvuzav::transcribe
