#include "speech/refine_time.h"

#include <algorithm>
#include <cmath>
#include <format>

namespace duvuzav::refine {
namespace {

constexpr double RATE = 16000;
constexpr double LIMIT_SECONDS = 1200;
// The opening of a pass: its windows until more than 30 s of audio has been decoded. The pass decodes
// them with beam search, and drops to greedy decoding after them when the machine is slow, so they
// are no measure of the windows after them.
constexpr uint64_t OPENING_SAMPLES = 480000;
// Windows under 1.5 s are not scored: too short to tell the language.
constexpr uint64_t SCORED_SAMPLES = 24000;
// Timed windows whose lengths spread less than this (standard deviation, seconds) are taken per second.
constexpr double SPREAD_TO_FIT = 2.0;

double seconds_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void DecodeTimes::add(uint64_t samples, double seconds) {
  const double audio = double(samples) / RATE;
  ++count_;
  sum_audio_ += audio;
  sum_audio_squared_ += audio * audio;
  sum_seconds_ += seconds;
  sum_product_ += audio * seconds;
}

double DecodeTimes::estimate(uint64_t samples) const {
  if (count_ == 0) return 0;
  const double audio = double(samples) / RATE;
  const double n = double(count_);
  const double mean_audio = sum_audio_ / n, mean_seconds = sum_seconds_ / n;
  const double variance = sum_audio_squared_ / n - mean_audio * mean_audio;
  if (count_ < 2 || variance < SPREAD_TO_FIT * SPREAD_TO_FIT)
    return mean_audio > 0 ? mean_seconds * std::min(audio / mean_audio, 1.0) : mean_seconds;
  const double per_second = (sum_product_ / n - mean_audio * mean_seconds) / variance;
  const double per_window = mean_seconds - per_second * mean_audio;
  if (per_second < 0) return mean_seconds;
  if (per_window < 0) return audio * sum_product_ / sum_audio_squared_;
  return per_window + per_second * audio;
}

bool within_time(float fraction, double active_seconds, double rest_seconds) {
  if (fraction <= 0.03f) return true;
  return active_seconds + rest_seconds <= LIMIT_SECONDS;
}

Progress::Progress(Clock clock) : clock_(std::move(clock)), start_(clock_()) {}

void Progress::start() { start_ = clock_(); }

void Progress::plan(std::vector<PassWork> passes) {
  passes_ = std::move(passes);
  total_samples_ = 0;
  for (const PassWork& pass : passes_)
    for (uint64_t window : pass.windows) total_samples_ += window;
}

void Progress::begin_pass() {
  if (in_pass_) ++pass_;
  in_pass_ = true;
  window_ = 0;
  pass_decoded_ = 0;
  pass_scored_ = 0;
  scoring_from_.reset();
  scoring_windows_ = 0;
  mark_ = active_seconds();
}

double Progress::active_seconds() const { return std::max(seconds_of(clock_() - start_ - paused_), 0.0); }

size_t Progress::scored_windows(const PassWork& pass, size_t from, size_t until) {
  if (!pass.scored) return 0;
  until = std::min(until, pass.windows.size());
  if (from >= until) return 0;
  return size_t(std::count_if(pass.windows.begin() + std::ptrdiff_t(from), pass.windows.begin() + std::ptrdiff_t(until),
                              [](uint64_t w) { return w >= SCORED_SAMPLES; }));
}

void Progress::scoring(size_t until) {
  if (!in_pass_) begin_pass();
  if (pass_ >= passes_.size() || until <= pass_scored_) return;
  if (!scoring_from_) scoring_from_ = active_seconds();
  scoring_windows_ += scored_windows(passes_[pass_], pass_scored_, until);
  pass_scored_ = until;
}

double Progress::rest(size_t pass, size_t window) const {
  const double per_scored = scored_ > 0 ? scoring_seconds_ / double(scored_) : 0.0;
  double seconds = 0;
  for (size_t p = pass; p < passes_.size(); ++p) {
    const PassWork& work = passes_[p];
    seconds += per_scored * double(scored_windows(work, p == pass_ ? pass_scored_ : 0));
    // Until a window past an opening is timed, what the windows cost is not known: they count as
    // nothing, so that the rule only stops a refine on what it has seen.
    if (!decode_.timed()) continue;
    for (size_t w = p == pass ? window : 0; w < work.windows.size(); ++w) seconds += decode_.estimate(work.windows[w]);
  }
  return seconds;
}

bool Progress::step(const std::function<void(float)>& report, const GameWait& wait) {
  if (!in_pass_) begin_pass();
  const bool known = pass_ < passes_.size();
  const std::vector<uint64_t> none;
  const std::vector<uint64_t>& windows = known ? passes_[pass_].windows : none;
  const bool ended = window_ >= windows.size();
  if (window_ > 0 && window_ <= windows.size()) done_samples_ += windows[window_ - 1];

  float fraction = total_samples_ > 0 ? float(double(done_samples_) / double(total_samples_)) : 0.0f;
  if (ended && pass_ + 1 >= passes_.size()) fraction = 1.0f;
  if (report) report(std::min(fraction, 1.0f));
  paused_ += wait();

  // What the time since the previous step went to: the scoring of windows' languages told of since,
  // and before it the window before (before a pass's first window: the making of its decoding state).
  const double now = active_seconds();
  double spent = std::max(now - mark_, 0.0);
  if (scoring_from_) {
    const double scoring = std::max(now - *scoring_from_, 0.0);
    scoring_seconds_ += scoring;
    scored_ += scoring_windows_;
    spent = std::max(spent - scoring, 0.0);
    scoring_from_.reset();
    scoring_windows_ = 0;
  }
  mark_ = now;
  if (window_ > 0 && window_ <= windows.size()) {
    const uint64_t decoded = windows[window_ - 1];
    if (pass_decoded_ <= OPENING_SAMPLES)
      opening_seconds_ += spent;
    else
      decode_.add(decoded, spent);
    pass_decoded_ += decoded;
  }
  const double rest_seconds = ended ? rest(pass_ + 1, 0) : rest(pass_, window_);
  ++window_;
  return within_time(fraction, now, rest_seconds);
}

std::string Progress::account() const {
  const double active = active_seconds();
  const double decoding = opening_seconds_ + decode_.seconds();
  const double share = total_samples_ > 0 ? 100.0 * double(done_samples_) / double(total_samples_) : 100.0;
  const bool ended = in_pass_ && pass_ < passes_.size() && window_ > passes_[pass_].windows.size();
  const double rest_seconds = !in_pass_ ? rest(0, 0) : ended ? rest(pass_ + 1, 0) : rest(pass_, window_ > 0 ? window_ - 1 : 0);
  return std::format(
      "{:.0f}s decoding {:.0f}% of the windows' audio ({:.0f}s more projected), {:.0f}s scoring languages, {:.0f}s "
      "before the windows, {:.0f}s waiting for games",
      decoding, share, rest_seconds, scoring_seconds_, std::max(active - decoding - scoring_seconds_, 0.0),
      seconds_of(paused_));
}

}  // namespace duvuzav::refine
