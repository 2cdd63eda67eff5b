#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "speech/echo.h"

namespace duvuzav::transcribe {
namespace {

// Speaker levels that wander like speech: a random walk of at most ±20 % per frame within 0.03..0.4.
std::vector<float> speech_levels(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<float> levels(n);
  float level = 0.1f;
  for (auto& l : levels) {
    float step = 0.8f + 0.4f * static_cast<float>(random()) / static_cast<float>(std::mt19937::max());
    level = std::clamp(level * step, 0.03f, 0.4f);
    l = level;
  }
  return levels;
}

// The speaker levels delayed by `lag` frames and scaled: what the microphone hears of them.
std::vector<float> echo_of(const std::vector<float>& speaker, size_t lag, float gain) {
  std::vector<float> mic(speaker.size(), 0.0f);
  for (size_t i = lag; i < speaker.size(); ++i) mic[i] = speaker[i - lag] * gain;
  return mic;
}

std::vector<size_t> kept_frames(const std::vector<bool>& keep) {
  std::vector<size_t> out;
  for (size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) out.push_back(i);
  return out;
}

std::vector<size_t> range(size_t from, size_t to) {
  std::vector<size_t> out;
  for (size_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(EchoKeep, FindsTheLagOfTheEcho) {
  auto speaker = speech_levels(1000, 1);
  auto same = echo_lag(speaker, speaker);
  EXPECT_EQ(same.lag, 0u);
  EXPECT_NEAR(same.score, 1.0f, 1e-6);
  auto delayed = echo_lag(echo_of(speaker, 5, 0.1f), speaker);
  EXPECT_EQ(delayed.lag, 5u);
  EXPECT_GT(delayed.score, 0.99f);

  std::vector<float> quiet(1000, 0.01f);  // never above 0.01: no usable frame
  EXPECT_EQ(echo_lag(speaker, quiet).score, -1.0f);
  EXPECT_FALSE(echo_keep(speaker, quiet));
  EXPECT_FALSE(echo_keep({}, {}));
}

TEST(EchoKeep, DropsEchoAndKeepsNearEndSpeechWidenedByFiveFrames) {
  auto speaker = speech_levels(3000, 2);
  auto mic = echo_of(speaker, 5, 0.1f);
  // The envelope of frames 0 and 1 reaches before the track (empty, so 0): kept, and widened.
  auto keep = echo_keep(mic, speaker);
  ASSERT_TRUE(keep);
  ASSERT_EQ(keep->size(), 3000u);
  EXPECT_EQ(kept_frames(*keep), range(0, 7));

  // The user talks for 200 ms, ten times louder than the echo.
  for (size_t i = 2000; i < 2010; ++i) mic[i] *= 10.0f;
  keep = echo_keep(mic, speaker);
  ASSERT_TRUE(keep);
  auto expected = range(0, 7);
  for (size_t i : range(1995, 2015)) expected.push_back(i);
  EXPECT_EQ(kept_frames(*keep), expected);

  // A speaker pause (frames 1000..1039 near silent) is no echo source: kept, and widened too.
  for (size_t i = 1000; i < 1040; ++i) speaker[i] = 0.001f;
  mic = echo_of(speaker, 5, 0.1f);
  keep = echo_keep(mic, speaker);
  ASSERT_TRUE(keep);
  expected = range(0, 7);
  // envelope of i spans speaker frames i-8..i-2: below 0.004 for i in 1008..1041, then ±5 frames
  for (size_t i : range(1003, 1047)) expected.push_back(i);
  EXPECT_EQ(kept_frames(*keep), expected);
}

TEST(EchoKeep, NeedsFiftyGains) {
  // Quiet speaker frames (0.011..0.019) count for the lag but give no gain; a loud run of R frames
  // gives an envelope above 0.02 on R + 6 frames.
  for (auto [run, expect_mask] : {std::pair{43, false}, std::pair{44, true}}) {
    std::mt19937 random(3);
    std::vector<float> speaker(300);
    for (auto& l : speaker) l = 0.011f + 0.008f * static_cast<float>(random()) / static_cast<float>(std::mt19937::max());
    for (int i = 100; i < 100 + run; ++i) speaker[static_cast<size_t>(i)] = 0.05f + 0.0005f * static_cast<float>(i % 7);
    auto mic = echo_of(speaker, 0, 0.1f);
    ASSERT_EQ(echo_lag(mic, speaker).lag, 0u);
    EXPECT_EQ(echo_keep(mic, speaker).has_value(), expect_mask) << run;
  }
}

// 16 kHz samples whose 20 ms frames have the given levels (a square wave of that amplitude).
std::vector<float> samples_with_levels(const std::vector<float>& levels) {
  std::vector<float> out;
  for (float level : levels)
    for (int i = 0; i < 320; ++i) out.push_back(i % 2 ? level : -level);
  return out;
}

TEST(GateEcho, SilencesEchoFramesOfAWholeTrack) {
  auto speaker_levels = speech_levels(1000, 4);
  auto speaker = samples_with_levels(speaker_levels);
  auto mic = samples_with_levels(echo_of(speaker_levels, 5, 0.1f));
  auto original = mic;
  float share = gate_echo(mic, speaker);
  EXPECT_FLOAT_EQ(share, 993.0f / 1000.0f);
  EXPECT_TRUE(std::equal(mic.begin(), mic.begin() + 7 * 320, original.begin()));
  EXPECT_TRUE(std::all_of(mic.begin() + 7 * 320, mic.end(), [](float s) { return s == 0.0f; }));

  std::vector<float> short_mic(319, 0.5f);
  EXPECT_EQ(gate_echo(short_mic, speaker), 0.0f);
  EXPECT_EQ(short_mic, std::vector<float>(319, 0.5f));
  std::vector<float> unrelated(mic.size(), 0.0f);
  EXPECT_EQ(gate_echo(unrelated, speaker), 0.0f);  // no echo relation: nothing changes
}

TEST(TextLikeness, ComparesCharacterPairsIgnoringWhitespace) {
  struct Case {
    const char* a;
    const char* b;
    float share, similar;
  } cases[] = {
      {"", "anything", 0.0f, 0.0f},
      {"hello world", "hello world", 1.0f, 1.0f},
      {"ab", "ab cd", 1.0f, 1.0f},
      {"ab cd", "ab", 1.0f / 3.0f, 1.0f},
      {"hello world", "helloworld", 1.0f, 1.0f},
      {"a", "a", 0.0f, 0.0f},
      {"aaaa", "aa", 1.0f, 1.0f},  // pairs are a set
      {"abc", "xyz", 0.0f, 0.0f},
      {"ครับ", "ครับผม", 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(echo_share(c.a, c.b), c.share) << c.a << " | " << c.b;
    EXPECT_FLOAT_EQ(similarity(c.a, c.b), c.similar) << c.a << " | " << c.b;
  }
}

// A 1 kHz tone at 16 kHz whose level changes by the given dB at each 50 ms frame after the first.
std::vector<float> tone(size_t samples, float start_amplitude, std::function<float(size_t)> step_db) {
  std::vector<float> out(samples);
  float db = 0;
  for (size_t i = 0; i < samples; ++i) {
    if (i > 0 && i % 800 == 0) db += step_db(i / 800);
    float amplitude = start_amplitude * std::pow(10.0f, db / 20.0f);
    out[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(i) / 16000.0f + 0.3f);
  }
  return out;
}

TEST(LooksLikeChime, DecayingSteadyTonesOnly) {
  auto falling = [](size_t) { return -1.0f; };
  auto steady = [](size_t) { return 0.0f; };
  auto one_rise = [](size_t frame) { return frame == 8 ? 3.0f : -1.0f; };
  std::mt19937 random(5);
  std::vector<float> noise(16000);
  for (auto& s : noise) s = 0.3f * (static_cast<float>(random()) / static_cast<float>(std::mt19937::max()) - 0.5f);
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool chime;
  } cases[] = {
      {"decaying tone of 1 s", tone(16000, 0.5f, falling), true},
      {"0.5 s falling 2 dB a frame", tone(8000, 0.5f, [](size_t) { return -2.0f; }), true},
      {"0.45 s falling 3 dB a frame: a tail of 9 frames", tone(7200, 0.5f, [](size_t) { return -3.0f; }), false},
      {"0.5 s falling 1 dB a frame: the middle is only 5 dB down", tone(8000, 0.5f, falling), false},
      {"steady tone", tone(16000, 0.5f, steady), false},
      {"decaying tone of 4 s", tone(64000, 0.5f, falling), false},
      {"0.19 s", tone(3040, 0.5f, falling), false},
      {"a rise of 3 dB", tone(16000, 0.5f, one_rise), false},
      {"too quiet", tone(16000, 0.002f, falling), false},
      {"steady noise", noise, false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_chime(c.samples), c.chime) << c.name;
}

}  // namespace
}  // namespace duvuzav::transcribe
