#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "recording/worker_harness.h"
#include "recording/worker_tracks.h"
#include "speech/resample.h"
#include "speech/wav.h"

namespace duvuzav {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Speech bursts with noise between them, plus samples past full scale and below one step.
std::vector<float> track_samples(uint32_t rate, double seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  test::TrackAudio audio{rate, {}};
  audio.speech(0.5, 2.0, 0.4f).speech(3.0, 3.7, 0.2f).until(seconds);
  for (auto& sample : audio.samples) sample += noise(random);
  audio.samples[10] = 1.5f;
  audio.samples[11] = -1.5f;
  audio.samples[12] = 0.00002f;
  return audio.samples;
}

TEST(WorkerWav, TracksAreWrittenAt16kHzByteForByteWithTheirSizes) {
  test::test_data_dir();
  test::TempDir dir;
  for (uint32_t rate : {48000u, 44100u, 16000u}) {
    SCOPED_TRACE(rate);
    test::FakeWorld world;
    world.set_rates(rate, 16000);
    world.audio[0].samples = track_samples(rate, 5.3, rate);
    world.stop_after_end(0);
    // A silent speaker track: it never receives a sample.
    test::LoopRun run(world);
    session::TrackPaths paths{dir / "mic.wav", dir / "others.wav"};
    // Mid-recording, the header already describes what has been written so far.
    std::vector<std::pair<uint32_t, uint32_t>> headers;
    world.on_tick = [&](uint64_t elapsed) {
      if (elapsed == 4500) {
        std::string bytes = read_bytes(paths.first);
        headers.emplace_back(u32_at(bytes, 4), u32_at(bytes, 40));
      }
    };
    run.run(world.decoder({}), paths);

    std::string mic = read_bytes(paths.first);
    std::string expected = transcribe::wav_bytes(transcribe::resample(world.audio[0].samples, rate, 16000));
    ASSERT_EQ(mic.size(), expected.size());
    EXPECT_TRUE(mic == expected);
    EXPECT_EQ(u32_at(mic, 4), mic.size() - 8);
    EXPECT_EQ(u32_at(mic, 40), mic.size() - 44);
    // The full-scale clamps: 1.5 -> 32767, -1.5 -> -32767, 0.00002 -> 0 (16 kHz: one sample each).
    if (rate == 16000) {
      int16_t values[3];
      std::memcpy(values, mic.data() + 44 + 20, 6);
      EXPECT_EQ(values[0], 32767);
      EXPECT_EQ(values[1], -32767);
      EXPECT_EQ(values[2], 0);
    }
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].second, 3 * 16000 * 2u);  // refreshed at 3 s
    EXPECT_EQ(headers[0].first, headers[0].second + 36);

    std::string others = read_bytes(paths.second);
    EXPECT_EQ(others.size(), 44u);
    EXPECT_EQ(u32_at(others, 4), 36u);
    EXPECT_EQ(u32_at(others, 40), 0u);
    EXPECT_EQ(others, transcribe::wav_header(0));
  }
}

TEST(WorkerWav, AFileThatCannotBeCreatedLeavesOnlyThatTrackUnwritten) {
  test::test_data_dir();
  test::TempDir dir;
  test::FakeWorld world;
  world.audio[0].speech(0.5, 1.5, 0.31f).until(3);
  world.audio[1].speech(0.5, 1.5, 0.3f).until(3);
  world.stop_after_end(0);
  test::LoopRun run(world);
  session::TrackPaths paths{dir / "missing-folder" / "mic.wav", dir / "others.wav"};
  testing::internal::CaptureStderr();
  run.run(world.decoder({{310, "mine"}, {300, "theirs"}}), paths);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(paths.first));
  EXPECT_EQ(read_bytes(paths.second).size(), 44u + 3 * 16000 * 2);
  EXPECT_EQ(log, "[audio] saved " + paths.second.string() + "\n");
  EXPECT_EQ(run.texts(), (std::vector<std::string>{"theirs", "mine"}));
}

TEST(WorkerLevels, OneLevelPerComplete20msWindowAtTheTrackRate) {
  session::Envelope envelope;
  std::vector<float> buffer(960 * 2 + 500, 0.5f);
  envelope.take(buffer, 48000);
  EXPECT_EQ(envelope.levels.size(), 2u);
  EXPECT_FLOAT_EQ(envelope.levels[0], 0.5f);
  // The segmenter removes the front; only the samples added since count.
  buffer.erase(buffer.begin(), buffer.begin() + 1000);
  envelope.taken = buffer.size();
  buffer.insert(buffer.end(), 460, 0.0f);
  envelope.take(buffer, 48000);
  ASSERT_EQ(envelope.levels.size(), 3u);
  EXPECT_FLOAT_EQ(envelope.levels[2], std::sqrt(500 * 0.25f / 960));
  EXPECT_TRUE(envelope.pending.empty());
}

// A meeting's meter holds what the echo gate still looks back on, not the meeting's whole length: the
// windows before the asked one go once they are at least half of the levels, and window numbers stay.
TEST(WorkerLevels, ForgottenWindowsGoAndNumbersStay) {
  session::Envelope envelope;
  std::vector<float> buffer;
  size_t most = 0;
  for (int second = 0; second < 600; ++second) {
    buffer.assign(16000, static_cast<float>(second % 7) / 10.0f);
    envelope.taken = 0;
    envelope.take(buffer, 16000);
    const uint64_t measured = envelope.first + envelope.levels.size();
    envelope.forget_before(measured > 3000 ? measured - 3000 : 0);
    most = std::max(most, envelope.levels.size());
    ASSERT_GE(envelope.first + envelope.levels.size(), measured);  // nothing measured is lost at the end
    ASSERT_LE(envelope.first, measured > 3000 ? measured - 3000 : 0);
  }
  EXPECT_EQ(envelope.first + envelope.levels.size(), 600u * 50);
  EXPECT_LE(most, 6000u + 50);
  EXPECT_GE(envelope.first, 600u * 50 - 6000);
  // Window 50·s holds second s's level.
  const uint64_t window = envelope.first + 100;
  EXPECT_NEAR(envelope.levels[100], static_cast<float>(window / 50 % 7) / 10.0f, 1e-5);

  struct Case {
    uint64_t first, size, asked, first_after, size_after;
  } cases[] = {
      {100, 10, 90, 100, 10},   // before what is kept
      {100, 10, 104, 100, 10},  // fewer than the rest: kept for now
      {100, 10, 105, 105, 5},
      {100, 10, 500, 110, 0},   // past the end
  };
  for (const auto& c : cases) {
    session::Envelope levels;
    levels.first = c.first;
    levels.levels.assign(c.size, 0.5f);
    levels.forget_before(c.asked);
    EXPECT_EQ(levels.first, c.first_after) << c.asked;
    EXPECT_EQ(levels.levels.size(), c.size_after) << c.asked;
  }
}

}  // namespace
}  // namespace duvuzav
