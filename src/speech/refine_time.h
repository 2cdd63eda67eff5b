// How long a refine's passes take, what is left of them, and the rule that gives up on a refine
// whose active work would take more than 20 minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace duvuzav::refine {

// Blocks while a full-screen game is in front and answers how long it waited.
using GameWait = std::function<std::chrono::steady_clock::duration()>;

// The work of one pass: the lengths of its decoding windows in samples, in order, and whether the
// language of its windows is scored (a few windows ahead of their decoding).
struct PassWork {
  std::vector<uint64_t> windows;
  bool scored = false;
};

// What decoding a window costs, fitted to the windows timed so far: a part for every window (the
// model reads a whole 30 s of sound, however short the window) and a part for every second of its
// audio (the words decoded), by least squares, neither part below 0. Windows all of about one length
// cannot tell the two parts apart: then a shorter window is taken to cost its share of their time
// per second, a longer one as much as they did (the least either can cost).
class DecodeTimes {
 public:
  void add(uint64_t samples, double seconds);
  bool timed() const { return count_ > 0; }
  double seconds() const { return sum_seconds_; }
  // Seconds to decode a window of `samples`; 0 until a window was timed.
  double estimate(uint64_t samples) const;

 private:
  size_t count_ = 0;
  double sum_audio_ = 0, sum_audio_squared_ = 0, sum_seconds_ = 0, sum_product_ = 0;
};

// The time rule: up to 3 % of the work done a refine always goes on; past that it gives up when the
// active seconds spent so far and the rest projected come to more than 20 minutes.
bool within_time(float fraction, double active_seconds, double rest_seconds);

// The overall progress of the passes and the time rule on it. Every pass calls `step` before each of
// its windows and once at its end.
class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Progress(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Time waited for games (never counted as work).
  void add_paused(std::chrono::steady_clock::duration waited) { paused_ += waited; }
  // The work begins now (after the model's load).
  void start();
  // The work of the passes, known before the first begins.
  void plan(std::vector<PassWork> passes);
  // The next pass begins now.
  void begin_pass();
  // The pass scores the languages of its windows up to (not including) `until` now; the time from here
  // to the next step is scoring, not decoding.
  void scoring(size_t until);
  // Reports the overall fraction, waits for games, and answers whether the pass may go on.
  bool step(const std::function<void(float)>& report, const GameWait& wait);

  // Where the time went, for the log.
  std::string account() const;
  std::chrono::steady_clock::time_point started() const { return start_; }

 private:
  double active_seconds() const;
  // Seconds of the work still to come from window `window` of pass `pass` on.
  double rest(size_t pass, size_t window) const;
  // Windows whose language is scored (shorter ones are not worth judging), from window `from` on.
  static size_t scored_windows(const PassWork& pass, size_t from = 0, size_t until = SIZE_MAX);

  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration paused_{};
  std::vector<PassWork> passes_;
  uint64_t total_samples_ = 0;  // of the windows of all passes
  uint64_t done_samples_ = 0;   // of the windows decoded
  size_t pass_ = 0;             // the pass under way (begin_pass not yet called: none)
  bool in_pass_ = false;
  size_t window_ = 0;           // its window about to be decoded
  uint64_t pass_decoded_ = 0;   // its window samples decoded so far
  double mark_ = 0;             // active seconds at its previous step, or at its start

  DecodeTimes decode_;          // windows past the opening of their pass
  double opening_seconds_ = 0;  // windows of the opening (see refine_time.cpp)
  double scoring_seconds_ = 0;
  size_t scored_ = 0;           // windows scored so far
  size_t pass_scored_ = 0;      // the windows of the pass under way whose scoring began
  std::optional<double> scoring_from_;  // active seconds when the scoring now under way began
  size_t scoring_windows_ = 0;  // the windows it scores
};

}  // namespace duvuzav::refine
