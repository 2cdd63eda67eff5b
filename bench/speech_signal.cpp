// Cost of the per-tick speech steps at real time: the segmenter and the echo gate over one hour of
// two-track 48 kHz audio fed in 150 ms blocks, the whole-track echo gate of the post-meeting pass,
// and the clean-up chain over 10,000 decoded lines. Prints each step's real-time factor (processing
// time divided by the audio time it handles; 0.01 is 1 % of one core).
//
//   bench_speech_signal [seconds of audio, default 3600]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "core/text.h"
#include "speech/clean.h"
#include "speech/echo.h"
#include "speech/resample.h"
#include "speech/segmenter.h"

using namespace duvuzav::transcribe;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t RATE = 48000;
constexpr size_t BLOCK = RATE * 150 / 1000;  // one tick of audio
constexpr size_t WINDOW = RATE / 50;          // 20 ms level window
constexpr size_t ECHO_DELAY = RATE / 10;      // 100 ms from speaker to microphone

struct Random {
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  float unit() { return static_cast<float>(next()) / 4294967296.0f; }  // 0..1
};

// A talker: turns of 1.5..8 s of syllable-shaped noise, pauses of 0.4..3 s.
struct Talker {
  Random random;
  float talk_share;
  size_t left = 0;
  bool talking = false;
  float loudness = 0.1f;
  size_t position = 0;
  float next() {
    if (left == 0) {
      talking = random.unit() < talk_share;
      left = static_cast<size_t>((talking ? 1.5f + 6.5f * random.unit() : 0.4f + 2.6f * random.unit()) * RATE);
      loudness = 0.05f + 0.25f * random.unit();
    }
    --left;
    ++position;
    float noise = (random.unit() - 0.5f) * 0.0006f;
    if (!talking) return noise;
    float syllable = 0.5f + 0.5f * std::sin(static_cast<float>(position) * 2.0f * 3.14159265f * 4.0f / RATE);
    return noise + loudness * syllable * (random.unit() * 2.0f - 1.0f);
  }
};

// The two tracks of a meeting: the others on the speaker, and the microphone hearing the user plus
// a tenth of the speaker 100 ms late.
struct Meeting {
  Talker others{{0x9E3779B9u}, 0.55f};
  Talker user{{0x85EBCA6Bu}, 0.30f};
  std::deque<float> delay = std::deque<float>(ECHO_DELAY, 0.0f);
  void block(std::vector<float>& mic, std::vector<float>& speaker, size_t count) {
    mic.resize(count);
    speaker.resize(count);
    for (size_t i = 0; i < count; ++i) {
      speaker[i] = others.next();
      delay.push_back(speaker[i]);
      // People mostly take turns: while the others talk the user only murmurs.
      float own = user.next() * (others.talking ? 0.05f : 1.0f);
      mic[i] = own + 0.1f * delay.front();
      delay.pop_front();
    }
  }
};

void append_levels(std::vector<float>& levels, std::vector<float>& pending, const float* samples, size_t count) {
  pending.insert(pending.end(), samples, samples + count);
  size_t used = 0;
  for (; used + WINDOW <= pending.size(); used += WINDOW) {
    float sum = 0;
    for (size_t i = used; i < used + WINDOW; ++i) sum += pending[i] * pending[i];
    levels.push_back(std::sqrt(sum / WINDOW));
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(const char* what, double busy, double audio) {
  std::printf("%-58s %8.3f s busy for %7.0f s audio: real-time factor %.6f (%.4f %% of one core)\n", what, busy, audio,
              busy / audio, 100.0 * busy / audio);
}

void live_tracks(double seconds) {
  Meeting meeting;
  Segmenter segmenters[2];
  std::vector<float> buffers[2];
  std::vector<float> levels[2], pending[2];
  std::vector<float> mic, speaker;
  double segment_busy = 0, echo_busy = 0;
  size_t chunks[2] = {0, 0}, kept = 0, gated = 0;
  const size_t total = static_cast<size_t>(seconds * RATE);
  for (size_t done = 0; done < total; done += BLOCK) {
    size_t count = std::min(BLOCK, total - done);
    meeting.block(mic, speaker, count);
    const std::vector<float>* tracks[2] = {&mic, &speaker};
    for (int t = 0; t < 2; ++t) {
      auto start = Clock::now();
      append_levels(levels[t], pending[t], tracks[t]->data(), count);
      echo_busy += seconds_since(start);

      start = Clock::now();
      buffers[t].insert(buffers[t].end(), tracks[t]->begin(), tracks[t]->end());
      auto cut = segmenters[t].take_chunks(buffers[t], RATE);
      segment_busy += seconds_since(start);
      chunks[t] += cut.size();

      // The microphone's echo gate: levels of at most the last 60 s around each utterance.
      start = Clock::now();
      for (const auto& chunk : cut) {
        if (t != 0) continue;
        size_t f0 = chunk.start / 20;
        size_t f1 = std::min({f0 + chunk.samples.size() / 320, levels[0].size(), levels[1].size()});
        if (f0 >= f1) continue;
        size_t c = std::min(f1 > 3000 ? f1 - 3000 : 0, f0);
        auto keep = echo_keep(std::span(levels[0]).subspan(c, f1 - c), std::span(levels[1]).subspan(c, f1 - c));
        ++gated;
        if (keep && std::count(keep->begin() + static_cast<std::ptrdiff_t>(f0 - c), keep->end(), true) > 20) ++kept;
      }
      echo_busy += seconds_since(start);
    }
  }
  std::printf("live: %zu microphone and %zu speaker utterances; %zu gated, %zu with own speech\n", chunks[0], chunks[1],
              gated, kept);
  report("segmenter, 2 tracks at 48 kHz in 150 ms blocks", segment_busy, seconds);
  report("echo gate (level meters + per-utterance mask)", echo_busy, seconds);
}

void whole_track_gate(double seconds) {
  Meeting meeting;
  std::vector<float> mic16, speaker16, mic, speaker;
  const size_t total = static_cast<size_t>(seconds * RATE);
  for (size_t done = 0; done < total; done += BLOCK) {
    size_t count = std::min(BLOCK, total - done);
    meeting.block(mic, speaker, count);
    auto m = resample(mic, RATE, 16000), s = resample(speaker, RATE, 16000);
    mic16.insert(mic16.end(), m.begin(), m.end());
    speaker16.insert(speaker16.end(), s.begin(), s.end());
  }
  auto start = Clock::now();
  float share = gate_echo(mic16, speaker16);
  double busy = seconds_since(start);
  std::printf("refine: echo gate muted %.0f%% of the mic\n", share * 100.0f);
  report("echo gate, whole 16 kHz microphone track", busy, seconds);
}

// Decoded lines as a speech model gives them, good and bad.
std::vector<std::string> decoded_lines(size_t count) {
  const std::vector<std::string> thai = {
      "transcript มาจากการถอดเสียงอัตโนมัติ อาจมีคำผิด ให้ตีความจากบริบท",
      "ภาษาอังกฤษที่คนในห้องใช้ปนไทย (เช่น SKU, product, consult) ให้คงไว้ตามที่ใช้",
      "2-4 ประโยค ว่าประชุมเรื่องอะไร ได้ข้อสรุปหลักอะไร",
      "3 bullet ที่คนไม่ได้เข้าประชุมควรรู้",
      "กดสรุปได้เลยถ้าอยากเห็นเท่าที่คุยมาถึงตอนนี้",
  };
  const std::vector<std::string> english = {
      "so the plan for next quarter is to ship the new onboarding flow first",
      "can everyone see my screen", "I think we should move the deadline by a week",
      "let's take the budget question offline and come back to it on Friday",
  };
  Random random{12345};
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    const auto& base = (random.next() % 3 == 0) ? english[random.next() % english.size()] : thai[random.next() % thai.size()];
    switch (random.next() % 8) {
      case 0: lines.push_back(base + " " + base); break;                                  // doubled
      case 1: lines.push_back(base + ", " + base + ", " + base + ", " + duvuzav::text::take_chars(base, 12)); break;  // looped
      case 2: lines.push_back("[Music] " + base + " (laughs) \u266A"); break;
      case 3: lines.push_back(std::string(HALLUCINATION_PHRASES[random.next() % HALLUCINATION_PHRASES.size()])); break;
      case 4: lines.push_back("yes yes yes yes " + base + " ok ok ok"); break;
      default: lines.push_back(base); break;
    }
  }
  return lines;
}

void clean_up_chain() {
  auto lines = decoded_lines(10000);
  size_t bytes = 0, dropped = 0;
  auto start = Clock::now();
  for (const auto& line : lines) {
    auto text = clean(dedupe_halves(collapse_long_repeats(collapse_repeats(line))));
    if (text) bytes += text->size(); else ++dropped;
  }
  double busy = seconds_since(start);
  std::printf("clean-up: 10000 lines, %zu dropped, %zu bytes kept, %.1f us a line\n", dropped, bytes, busy * 1e6 / 10000);
  // The chain runs once per utterance; counting one line per second on each of the two tracks is a
  // generous rate (utterances last a second or more), so the lines stand for 5000 s of meeting.
  report("clean-up chain, one line per track-second", busy, 5000.0);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: bench_speech_signal [seconds]\n");
    return 2;
  }
  live_tracks(seconds);
  whole_track_gate(seconds);
  clean_up_chain();
  return 0;
}
