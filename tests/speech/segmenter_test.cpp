#include <gtest/gtest.h>

#include "speech/resample.h"
#include "speech/segmenter.h"

namespace duvuzav::transcribe {
namespace {

size_t samples(double seconds, uint32_t rate) { return static_cast<size_t>(seconds * rate + 0.5); }

// A "voice": a square wave (period 4) whose frames all have the level `amplitude`.
void add_speech(std::vector<float>& track, double seconds, uint32_t rate, float amplitude = 0.1f) {
  size_t n = samples(seconds, rate);
  for (size_t i = 0; i < n; ++i) track.push_back((track.size() / 2) % 2 ? -amplitude : amplitude);
}

void add_silence(std::vector<float>& track, double seconds, uint32_t rate) { track.resize(track.size() + samples(seconds, rate)); }

struct Fed {
  std::vector<Chunk> chunks;
  std::vector<size_t> calls;  // the 1-based call that returned each chunk
};

// Appends the track in blocks and calls the segmenter after each, as the live worker does.
Fed feed(Segmenter& segmenter, std::vector<float>& buffer, const std::vector<float>& track, uint32_t rate, size_t block) {
  Fed fed;
  size_t call = 0;
  for (size_t at = 0; at < track.size(); at += block) {
    buffer.insert(buffer.end(), track.begin() + at, track.begin() + std::min(at + block, track.size()));
    for (auto& chunk : segmenter.take_chunks(buffer, rate)) {
      fed.chunks.push_back(std::move(chunk));
      fed.calls.push_back(call + 1);
    }
    ++call;
  }
  return fed;
}

TEST(Segmenter, EndsAnUtteranceAtAPause) {
  const uint32_t rate = 16000;
  struct Case {
    double speech, pause;
    bool cut;
  } cases[] = {
      {0.5, 0.8, false},  // pause under 1.0 s and utterance under 2 s
      {0.5, 1.0, true},
      {1.0, 0.6, false},  // 1.6 s elapsed
      {1.5, 0.6, true},   // 2.1 s elapsed
      {3.0, 0.58, false},
      {3.0, 0.6, true},
      {0.28, 1.5, false},  // voiced less than 0.3 s: never an utterance
  };
  for (const auto& c : cases) {
    std::vector<float> track;
    add_silence(track, 1.0, rate);
    add_speech(track, c.speech, rate);
    add_silence(track, c.pause, rate);
    Segmenter segmenter;
    std::vector<float> buffer;
    auto fed = feed(segmenter, buffer, track, rate, 320);
    ASSERT_EQ(fed.chunks.size(), c.cut ? 1u : 0u) << c.speech << " + " << c.pause;
    if (!c.cut) continue;
    // From 0.25 s before the speech to 0.25 s after its last voiced frame, copied as it is.
    size_t from = samples(0.75, rate), to = samples(1.25 + c.speech, rate);
    EXPECT_EQ(fed.chunks[0].samples, std::vector<float>(track.begin() + from, track.begin() + to));
    EXPECT_EQ(fed.chunks[0].start, 750u);
    EXPECT_EQ(segmenter.consumed, to);
    EXPECT_FALSE(segmenter.speech_start);
  }
}

TEST(Segmenter, CutsLongSpeechAtTheQuietestFrameOfTheWindow) {
  const uint32_t rate = 16000;
  struct Quiet {
    double at;
    float level;
  };
  struct Case {
    const char* name;
    std::vector<Quiet> quiet;
    double cut;
  } cases[] = {
      {"one quieter frame", {{7.3, 0.05f}}, 7.3},
      {"equal levels: the earliest", {{7.3, 0.05f}, {8.5, 0.05f}}, 7.3},
      {"a later, strictly quieter frame", {{7.3, 0.05f}, {8.5, 0.03f}}, 8.5},
      {"even speech: the window's first frame", {}, 6.0},
      {"quiet frames outside the window do not count", {{5.9, 0.02f}, {10.0, 0.02f}, {7.0, 0.05f}}, 7.0},
  };
  for (const auto& c : cases) {
    std::vector<float> track;
    add_silence(track, 1.0, rate);
    add_speech(track, 12.0, rate);
    for (auto quiet : c.quiet) {
      size_t at = samples(1.0 + quiet.at, rate);
      for (size_t i = at; i < at + 320; ++i) track[i] = track[i] > 0 ? quiet.level : -quiet.level;
    }
    Segmenter segmenter;
    std::vector<float> buffer;
    const size_t block = 2400;  // 150 ms
    std::vector<float> head(track.begin(), track.begin() + 177600);
    auto fed = feed(segmenter, buffer, head, rate, block);
    ASSERT_EQ(fed.chunks.size(), 1u) << c.name;
    EXPECT_EQ(fed.calls[0], 74u) << c.name;  // the first call with 10 s since the speech start
    size_t cut = samples(1.0 + c.cut, rate);
    EXPECT_EQ(fed.chunks[0].samples, std::vector<float>(track.begin() + samples(0.75, rate), track.begin() + cut)) << c.name;
    EXPECT_EQ(fed.chunks[0].start, 750u);
    EXPECT_EQ(segmenter.consumed, cut);
    // The rest is measured again and opens the next utterance at once.
    EXPECT_TRUE(segmenter.take_chunks(buffer, rate).empty());
    EXPECT_EQ(segmenter.speech_start, std::optional<size_t>(0));
  }
}

TEST(Segmenter, DropsAClickWithoutAChunkAfterTenSeconds) {
  const uint32_t rate = 16000;
  std::vector<float> track;
  add_silence(track, 0.5, rate);
  add_speech(track, 0.02, rate);  // one voiced frame
  add_silence(track, 10.0 - 0.02, rate);
  ASSERT_EQ(track.size(), 168000u);  // 70 blocks
  Segmenter segmenter;
  std::vector<float> buffer;
  auto fed = feed(segmenter, buffer, track, rate, 2400);
  EXPECT_TRUE(fed.chunks.empty());
  EXPECT_FALSE(segmenter.speech_start);
  EXPECT_EQ(segmenter.consumed, samples(0.5 + 6.0, rate));  // up to the window's first (quietest) frame
  EXPECT_EQ(buffer.size(), samples(4.0, rate));
}

TEST(Segmenter, ResamplesA48kHzTrackByThrees) {
  const uint32_t rate = 48000;
  std::vector<float> track;
  add_silence(track, 1.0, rate);
  add_speech(track, 3.0, rate);
  for (size_t i = samples(1.0, rate); i < track.size(); i += 5) track[i] *= 0.5f;  // not a multiple of 3
  add_silence(track, 0.7, rate);
  Segmenter segmenter;
  std::vector<float> buffer;
  auto fed = feed(segmenter, buffer, track, rate, 7200);
  ASSERT_EQ(fed.chunks.size(), 1u);
  EXPECT_EQ(fed.calls[0], 31u);  // 0.6 s after the last voiced frame, 4 s in
  const auto& chunk = fed.chunks[0];
  std::span<const float> range(track.data() + 36000, 204000 - 36000);
  EXPECT_EQ(chunk.samples, resample(range, 48000, 16000));
  ASSERT_EQ(chunk.samples.size(), 56000u);
  EXPECT_EQ(chunk.samples[4000], (range[12000] + range[12001] + range[12002]) / 3.0f);
  EXPECT_EQ(chunk.start, 750u);
}

TEST(Segmenter, TrimsIdleAudioAndKeepsTimesRight) {
  const uint32_t rate = 16000;
  Segmenter segmenter;
  std::vector<float> buffer(samples(3.0, rate), 0.0f);
  EXPECT_TRUE(segmenter.take_chunks(buffer, rate).empty());
  EXPECT_EQ(buffer.size(), samples(3.0, rate));  // 3 s or less stays

  buffer.assign(samples(10.0, rate), 0.0f);
  segmenter = Segmenter{};
  EXPECT_TRUE(segmenter.take_chunks(buffer, rate).empty());
  EXPECT_EQ(buffer.size(), 4800u);
  EXPECT_EQ(segmenter.consumed, 155200u);

  add_speech(buffer, 1.0, rate);
  add_silence(buffer, 1.0, rate);
  auto chunks = segmenter.take_chunks(buffer, rate);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].start, 9750u);  // speech at 10 s, minus the 0.25 s margin
}

TEST(Segmenter, HandsOutOneChunkPerCall) {
  // 25 s of speech without a pause appended at once holds three forced cuts; each call gives one.
  const uint32_t rate = 16000;
  std::vector<float> buffer;
  add_silence(buffer, 0.5, rate);
  add_speech(buffer, 25.0, rate);
  Segmenter segmenter;
  std::vector<uint64_t> starts;
  std::vector<size_t> lengths;
  for (int call = 0; call < 5; ++call) {
    auto chunks = segmenter.take_chunks(buffer, rate);
    ASSERT_LE(chunks.size(), 1u);
    for (const auto& chunk : chunks) {
      starts.push_back(chunk.start);
      lengths.push_back(chunk.samples.size());
    }
  }
  EXPECT_EQ(starts, (std::vector<uint64_t>{250, 6500, 12500}));
  EXPECT_EQ(lengths, (std::vector<size_t>{samples(6.25, rate), samples(6.0, rate), samples(6.0, rate)}));
  EXPECT_EQ(buffer.size(), samples(7.0, rate));
}

TEST(Segmenter, VoicingThresholdFollowsTheNoiseFloor) {
  const uint32_t rate = 16000;
  struct Case {
    float level;
    bool voiced;
    float floor_after;
  } cases[] = {
      {0.004f, false, 0.00204f},
      {0.0059f, false, 0.0059f * 0.02f + 0.002f * 0.98f},
      {0.0061f, true, 0.002f},  // voiced frames leave the floor alone
  };
  for (const auto& c : cases) {
    Segmenter segmenter;
    std::vector<float> buffer;
    add_speech(buffer, 0.02, rate, c.level);
    segmenter.take_chunks(buffer, rate);
    EXPECT_EQ(segmenter.speech_start.has_value(), c.voiced) << c.level;
    EXPECT_FLOAT_EQ(segmenter.noise_floor, c.floor_after) << c.level;
  }
  // A long quiet stretch lowers the threshold to its bound 0.004: then 0.0045 is voice.
  Segmenter segmenter;
  std::vector<float> buffer(samples(2.0, rate), 0.0f);
  segmenter.take_chunks(buffer, rate);
  add_speech(buffer, 0.02, rate, 0.0045f);
  segmenter.take_chunks(buffer, rate);
  EXPECT_TRUE(segmenter.speech_start);
}

}  // namespace
}  // namespace duvuzav::transcribe
