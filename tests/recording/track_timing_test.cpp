// Where captured samples land in their track: the recording's clock fed by hand, and a device, a sound
// server and the program's audio thread simulated millisecond by millisecond, with stalls, backlogs and
// jitter, against the time each sample was captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <format>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture_timeline.h"
#include "recording/audio.h"

namespace duvuzav {
namespace {

using Runs = std::vector<std::pair<float, size_t>>;

// A track on the recording's clock fed by hand, at 1000 samples a second (a sample a millisecond).
struct ClockedTrack {
  audio::Source source{"t"};
  platform::SteadyTime origin = platform::SteadyTime{} + std::chrono::hours(1);

  ClockedTrack() {
    source.rate = 1000;
    source.clock.origin = origin;
  }
  platform::SteadyTime at(int ms) const { return origin + std::chrono::milliseconds(ms); }
  // `count` samples of 0.5, the first captured at `ms` (none: a stream that keeps no time).
  void samples(std::optional<int> ms, size_t count) {
    std::vector<float> block(count, 0.5f);
    std::optional<platform::SteadyTime> captured;
    if (ms) captured = at(*ms);
    audio::take_block<float>(source, platform::InputBlock(std::as_bytes(std::span(block)), captured), 1);
  }
  void idle(int ms) { audio::take_block<float>(source, platform::InputBlock::idle(at(ms)), 1); }
  void lost(size_t count) { audio::take_block<float>(source, platform::InputBlock::lost(count * sizeof(float)), 1); }
  Runs runs() {
    Runs out;
    for (float value : source.take()) {
      if (out.empty() || out.back().first != value) out.emplace_back(value, 0);
      ++out.back().second;
    }
    return out;
  }
};

TEST(TrackClock, SilenceStandsInForTheTimeADeviceCapturedNothing) {
  struct Case {
    const char* name;
    std::function<void(ClockedTrack&)> feed;
    Runs track;
  } cases[] = {
      {"the first samples lie where they were captured", [](ClockedTrack& t) { t.samples(2000, 100); },
       {{0.0f, 2000}, {0.5f, 100}}},
      {"samples whose time the track has reached follow on", [](ClockedTrack& t) {
         t.samples(0, 100);
         t.samples(100, 100);
         t.samples(150, 100);  // a time the track has passed: never overwritten, never dropped
       },
       {{0.5f, 300}}},
      {"a stretch between two runs is silence", [](ClockedTrack& t) {
         t.samples(0, 100);
         t.samples(600, 100);
       },
       {{0.5f, 100}, {0.0f, 500}, {0.5f, 100}}},
      {"a hole in the stream is silence of its length", [](ClockedTrack& t) {
         t.samples(0, 100);
         t.lost(50);
         t.samples(150, 100);
       },
       {{0.5f, 100}, {0.0f, 50}, {0.5f, 100}}},
      {"an idle device's track is kept up to the time reported", [](ClockedTrack& t) {
         t.idle(300);
         t.idle(700);
         EXPECT_EQ(t.source.clock.length, 700u);
         t.samples(700, 100);
       },
       {{0.0f, 700}, {0.5f, 100}}},
      {"a stream that keeps no time is not placed on the clock", [](ClockedTrack& t) {
         t.samples(std::nullopt, 100);
         audio::close_track(t.source, t.at(5000));
       },
       {{0.5f, 100}}},
      {"a track that keeps time runs to the end of the capture", [](ClockedTrack& t) {
         t.samples(0, 100);
         audio::close_track(t.source, t.at(3000));
       },
       {{0.5f, 100}, {0.0f, 2900}}},
      {"a closed track keeps the end its capture gave it", [](ClockedTrack& t) {
         t.samples(0, 100);
         audio::close_track(t.source, t.at(3000));
         audio::close_track(t.source, t.at(5000));  // a quit that gives up on the stop, later
       },
       {{0.5f, 100}, {0.0f, 2900}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedTrack track;
    c.feed(track);
    EXPECT_EQ(track.runs(), c.track);
  }
}

// --- a device, its sound server and the program's audio thread, simulated ---

constexpr int kRate = 16000;  // samples a second, mono float
constexpr int kBytesPerSecond = kRate * 4;

struct Span {
  int from, to;  // ms, [from, to)
  bool holds(int t) const { return t >= from && t < to; }
};

struct Scene {
  const char* name;
  int length_ms;
  std::vector<Span> device_idle;   // the device captures nothing (a sink that sleeps, a silent pipe)
  std::vector<Span> server_stall;  // the server neither hands samples on nor answers (SIGSTOP)
  std::vector<Span> client_stall;  // the program's audio thread does not run (a busy machine)
  int jitter_ms = 0;               // the server's latency figures and its deliveries waver this much
  // On a busy machine the server's own thread is held up between taking its figures and answering:
  // within these spans, every answer is late by up to `late_ms`, and reports the capture that much later
  // than it was.
  std::vector<Span> answers_late;
  int late_ms = 0;
  int late_least_ms = 0;  // and by at least this
  bool ask_at_start = false;  // the stream asks where the capture stands as it starts playing
  std::vector<Span> unanswered;  // the server answers no question (one asked meanwhile is answered after)
  // A monitor's answers also say how long after its samples were mixed the sink plays them; garbage:
  // a figure of no meaning, different in every answer.
  std::uint64_t sink_latency_us = 0;
  bool sink_garbage = false;
  // How far a sample may lie from its capture time: 50 ms, or the slowest answer's round trip + 10 ms.
  int allowed_off_ms = 50;
  int block_ms = 20;  // the device posts a block this long at its end
  // A source whose samples reach the server late (a pipe whose writer falls behind, a network or
  // wireless source): within these spans the server gets nothing and answers as for a device that
  // captures nothing; at a span's end it gets everything captured meanwhile at once.
  std::vector<Span> writer_late;
  // Answers that take from `slow_least_ms` to `slow_ms` to come back, unevenly: the server takes its
  // figures at some moment in between.
  int slow_least_ms = 0, slow_ms = 0;
};

// A device that pauses for `pause` ms every `period` ms, from `from` to `to`.
std::vector<Span> pausing(int period, int pause, int from, int to) {
  std::vector<Span> spans;
  for (int t = from + period - pause; t + pause <= to; t += period) spans.push_back({t, t + pause});
  return spans;
}

// A writer that falls behind every `period` ms, by each of `lates` in turn, from `from` to `to`.
std::vector<Span> falling_behind(int period, std::vector<int> lates, int from, int to) {
  std::vector<Span> spans;
  for (int t = from + period, i = 0; t + 200 <= to; t += period, ++i) spans.push_back({t, t + lates[i % lates.size()]});
  return spans;
}

bool within(const std::vector<Span>& spans, int t) {
  return std::any_of(spans.begin(), spans.end(), [t](const Span& s) { return s.holds(t); });
}

// The track of one scene, and what the test saw on the way. Each sample's value is one more than the
// sample index it was captured at, so the track tells where every sample landed.
struct Outcome {
  std::vector<float> track;
  int longest_lead_ms = 0;  // how far the track ever ran ahead of the time that had passed
  int longest_hold_ms = 0;  // how long a sample ever waited in the program (while it ran) to reach its track
};

Outcome simulate(Scene scene, unsigned seed) {
  // The last tenth of a second is quiet, so everything captured reaches the program before the end.
  scene.device_idle.push_back({scene.length_ms - 100, scene.length_ms});
  using std::chrono::milliseconds;
  std::mt19937 random(seed);
  auto jitter = [&](int most) { return most == 0 ? 0 : static_cast<int>(random() % static_cast<unsigned>(most + 1)); };

  const platform::SteadyTime origin = platform::SteadyTime{} + std::chrono::hours(2);
  auto at = [&](int ms) { return origin + milliseconds(ms); };
  audio::Source source("t");
  source.rate = kRate;
  source.clock.origin = origin;
  // How long each sample waits in the program: the samples received so far, each run with the time
  // (counted while the program runs) it came in at, and the samples handed on.
  int running_ms = 0;
  std::deque<std::pair<std::uint64_t, int>> received;
  std::uint64_t received_count = 0, handed = 0;
  platform::CaptureTimeline timeline(
      [&](const platform::InputBlock& block) {
        handed += block.kind == platform::InputBlock::Kind::Samples ? block.samples.size() / 4 : block.lost_bytes / 4;
        audio::take_block<float>(source, block, 1);
      },
      kBytesPerSecond);

  struct Sent {
    int ready_at;  // when the program can read it
    std::vector<float> samples;
  };
  std::vector<std::vector<float>> in_device;  // captured, not yet taken by the server
  std::deque<Sent> on_the_way;
  std::uint64_t written = 0;  // bytes the server has taken from the device
  int newest_captured = 0;    // the end of the newest block it has taken
  bool asked = scene.ask_at_start;  // a question on its way
  int asked_at = 0;
  int reaches_server = 0, answer_takes = 0;  // when the question reaches the server, and the way back
  struct Answer {
    int ready_at;
    std::uint64_t written;
    int newest;
    std::uint64_t sink_us;
  };
  std::deque<Answer> answers;

  Outcome outcome;
  for (int t = 1; t <= scene.length_ms; ++t) {
    const bool server_runs = !within(scene.server_stall, t), client_runs = !within(scene.client_stall, t);
    // The device captures a block every 20 ms unless it is idle, and keeps it until the server takes it:
    // all at once after the server stood still.
    const int block_ms = scene.block_ms;
    if (t % block_ms == 0 && !within(scene.device_idle, t - block_ms)) {
      std::vector<float> block;
      for (int i = (t - block_ms) * kRate / 1000; i < t * kRate / 1000; ++i) block.push_back(static_cast<float>(i + 1));
      in_device.push_back(std::move(block));
    }
    const bool writer_late = within(scene.writer_late, t);
    if (server_runs && !writer_late && !in_device.empty()) {
      for (auto& block : in_device) {
        written += block.size() * 4;
        on_the_way.push_back({t + jitter(scene.jitter_ms), std::move(block)});
      }
      in_device.clear();
      newest_captured = t / block_ms * block_ms;
    }
    // The server answers a question when it runs: what it has taken, and when the newest of it was
    // captured; for a device that captures nothing, that is now.
    if (server_runs && asked && t >= reaches_server && !within(scene.unanswered, t)) {
      const int newest = within(scene.device_idle, t - block_ms) || writer_late ? t : newest_captured;
      const int late =
          within(scene.answers_late, t) ? scene.late_least_ms + jitter(scene.late_ms - scene.late_least_ms) : 0;
      const std::uint64_t sink = scene.sink_garbage ? (std::uint64_t{random()} << 32 | random()) : scene.sink_latency_us;
      answers.push_back(
          {t + 1 + late + answer_takes, written, newest + late + jitter(scene.jitter_ms) - scene.jitter_ms / 2, sink});
      asked = false;
    }
    if (!client_runs) continue;
    ++running_ms;
    bool came = false;
    while (!on_the_way.empty() && on_the_way.front().ready_at <= t) {
      received_count += on_the_way.front().samples.size();
      received.emplace_back(received_count, running_ms);
      timeline.samples(std::as_bytes(std::span(on_the_way.front().samples)), at(t));
      on_the_way.pop_front();
      came = true;
    }
    bool uncovered = false;  // an answer left samples that came in after its question
    while (!answers.empty() && answers.front().ready_at <= t) {
      const Answer& answer = answers.front();
      timeline.timing({.written = answer.written,
                       .newest = at(answer.newest),
                       .sink_latency_us = answer.sink_us,
                       .asked = at(asked_at),
                       .answered = at(t)});
      uncovered = timeline.received() > answer.written;
      answers.pop_front();
    }
    // The audio thread asks when samples came in, when an answer did not cover all of them, and on its
    // beat.
    if (t % 100 == 0) timeline.tick(at(t));
    if ((came || uncovered || t % 100 == 0) && answers.empty() && !asked) {
      asked = true;
      asked_at = t;
      const int takes = scene.slow_least_ms + jitter(scene.slow_ms - scene.slow_least_ms);
      reaches_server = t + jitter(takes);
      answer_takes = takes - (reaches_server - t);
    }
    while (!received.empty() && received.front().first <= handed) received.pop_front();
    if (!received.empty()) outcome.longest_hold_ms = std::max(outcome.longest_hold_ms, running_ms - received.front().second);
    std::lock_guard guard(source.lock);
    outcome.longest_lead_ms = std::max(outcome.longest_lead_ms,
                                       static_cast<int>(source.clock.length * 1000 / kRate) - t);
  }
  timeline.flush(at(scene.length_ms));
  audio::close_track(source, at(scene.length_ms));
  outcome.track = source.take();
  return outcome;
}

TEST(TrackTiming, EverySampleLiesWhereItWasCapturedWhateverStallsTheServerOrTheAudioThread) {
  const Scene scenes[] = {
      {"a quiet machine", 6000, {}, {}, {}, 0},
      {"deliveries and latency figures that waver", 6000, {}, {}, {}, 15},
      {"the server stands still for 0.3 s, 1 s and 3 s", 12000, {}, {{1000, 1300}, {3000, 4000}, {6000, 9000}}, {}, 10},
      {"the audio thread stands still for 0.3 s, 1 s and 3 s", 12000, {}, {}, {{1000, 1300}, {3000, 4000}, {6000, 9000}}, 10},
      {"a device that starts late and sleeps between sounds", 12000, {{0, 1500}, {4000, 7000}}, {}, {}, 10},
      {"a sleeping device while the server stalls and the audio thread starves", 14000,
       {{0, 800}, {3000, 6000}}, {{2000, 2300}, {5000, 6500}, {9000, 10000}}, {{2500, 3500}, {7000, 7300}, {11000, 12000}}, 10},
      {"answers up to 0.3 s late for seconds, also the first ones", 14000, {}, {{6000, 6500}}, {},
       5, {{0, 900}, {2000, 5000}, {7000, 12000}}, 300},
      {"late answers while the device sleeps and wakes", 14000, {{3000, 5000}, {8000, 9000}}, {}, {}, 5,
       {{2500, 6000}, {7500, 10000}}, 250},
      {.name = "a minute of answers that take 31 to 45 ms from a device that pauses 150 ms every 0.9 s",
       .length_ms = 60000, .device_idle = pausing(900, 150, 0, 60000), .jitter_ms = 5, .answers_late = {{0, 60000}},
       .late_ms = 44, .late_least_ms = 30, .allowed_off_ms = 55},
      {.name = "the same with a server that stands still for 0.3 s before each pause", .length_ms = 20000,
       .device_idle = pausing(900, 150, 0, 20000), .server_stall = pausing(900, 300, -300, 20000), .jitter_ms = 5,
       .answers_late = {{0, 20000}}, .late_ms = 44, .late_least_ms = 30, .allowed_off_ms = 55},
      {.name = "a second of 35 ms answers around two pauses", .length_ms = 6000,
       .device_idle = {{2300, 2450}, {2650, 2800}}, .answers_late = {{2000, 3000}}, .late_ms = 34, .late_least_ms = 34},
      {.name = "the stream asks as it starts playing, and its device starts 60 ms later", .length_ms = 3000,
       .device_idle = {{0, 60}}, .ask_at_start = true},
      {.name = "a server that never answers", .length_ms = 6000, .device_idle = {{2000, 3000}}, .jitter_ms = 5,
       .unanswered = {{0, 6000}}},
      {.name = "a source that falls 60 to 190 ms behind now and then and catches up", .length_ms = 40000,
       .jitter_ms = 5, .writer_late = falling_behind(2700, {100, 60, 190, 140}, 0, 40000)},
      {.name = "the same while answers take 20 to 60 ms", .length_ms = 40000, .jitter_ms = 5,
       .answers_late = {{0, 40000}}, .late_ms = 59, .late_least_ms = 19, .allowed_off_ms = 70,
       .writer_late = falling_behind(2700, {100, 60, 190, 140}, 0, 40000)},
      {.name = "no answer for 2.5 s after a 2 s pause", .length_ms = 9000, .device_idle = {{2000, 4000}},
       .jitter_ms = 5, .unanswered = {{4000, 6500}}},
      {.name = "answers that take 20 to 60 ms unevenly from a device that pauses 150 ms every 0.9 s, in 10 ms blocks",
       .length_ms = 60000, .device_idle = pausing(900, 150, 0, 60000), .jitter_ms = 5, .allowed_off_ms = 70,
       .block_ms = 10, .slow_least_ms = 20, .slow_ms = 60},
      {.name = "a monitor whose sink plays 250 ms later", .length_ms = 6000, .jitter_ms = 5, .sink_latency_us = 250'000},
      {.name = "a monitor whose sink says it plays 2 s later", .length_ms = 6000, .jitter_ms = 5,
       .sink_latency_us = 2'000'000},
      {.name = "a monitor whose sink's latency is garbage", .length_ms = 6000, .jitter_ms = 5, .sink_garbage = true},
  };
  for (const Scene& scene : scenes) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::format("{}, seed {}", scene.name, seed));
      testing::internal::CaptureStderr();
      const Outcome outcome = simulate(scene, seed);
      // A latency no device has is not counted, and said once.
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(std::ranges::count(log, '\n'), scene.sink_garbage ? 1 : 0) << log;
      const auto& track = outcome.track;
      // Every captured sample is in the track once, near where it was captured.
      size_t heard = 0, worst_at = 0;
      double worst = 0;
      std::vector<bool> seen(static_cast<size_t>(scene.length_ms) * kRate / 1000 + 1, false);
      for (size_t i = 0; i < track.size(); ++i) {
        if (track[i] == 0.0f) continue;
        const auto captured = static_cast<size_t>(track[i]) - 1;
        ASSERT_LT(captured, seen.size());
        EXPECT_FALSE(seen[captured]) << "sample " << captured << " twice";
        seen[captured] = true;
        ++heard;
        const double off = std::abs(static_cast<double>(i) - static_cast<double>(captured)) * 1000.0 / kRate;
        if (off > worst) worst = off, worst_at = captured;
      }
      size_t captured_in_all = 0;
      for (int t = 0; t + scene.block_ms <= scene.length_ms - 100; t += scene.block_ms)
        if (!within(scene.device_idle, t)) captured_in_all += scene.block_ms * kRate / 1000;
      EXPECT_EQ(heard, captured_in_all);
      EXPECT_LE(worst, scene.allowed_off_ms) << "the sample captured at " << worst_at * 1000.0 / kRate << " ms";
      // None waited long for its place, whatever the answers.
      EXPECT_LE(outcome.longest_hold_ms, 1100);
      // The track is as long as the capture, and never ran ahead of the time that had passed.
      EXPECT_NEAR(static_cast<double>(track.size()) * 1000 / kRate, scene.length_ms, 50.0);
      EXPECT_LE(outcome.longest_lead_ms, 50);
    }
  }
}

}  // namespace
}  // namespace duvuzav
