#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <fstream>
#include <iterator>
#include <random>

#include "recording/session_fakes.h"
#include "recording/worker_harness.h"
#include "recording/worker_tracks.h"
#include "support/file_size_limit.h"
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

// The track writer's pace in these tests: fast, so a test waits for it only briefly.
constexpr session::TrackPace FAST_PACE{std::chrono::milliseconds(2), std::chrono::milliseconds(10)};

// The two sizes in a WAV file's header: the RIFF size and the data size.
std::pair<uint32_t, uint32_t> header_of(const std::filesystem::path& path) {
  std::string bytes = read_bytes(path);
  if (bytes.size() < 44) return {0, 0};
  return {u32_at(bytes, 4), u32_at(bytes, 40)};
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
    run.seams.track_pace = FAST_PACE;
    session::TrackPaths paths{dir / "mic.wav", dir / "others.wav"};
    // Mid-recording, the file and its header come to describe everything captured so far (4.5 s).
    std::vector<std::pair<uint32_t, uint32_t>> headers;
    world.on_tick = [&](uint64_t elapsed) {
      if (elapsed != 4500) return;
      test::eventually([&] { return header_of(paths.first).second == 4500 * 32; });
      headers.push_back(header_of(paths.first));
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
    EXPECT_EQ(headers[0].second, 4500 * 32u);
    EXPECT_EQ(headers[0].first, headers[0].second + 36);

    std::string others = read_bytes(paths.second);
    EXPECT_EQ(others.size(), 44u);
    EXPECT_EQ(u32_at(others, 4), 36u);
    EXPECT_EQ(u32_at(others, 40), 0u);
    EXPECT_EQ(others, transcribe::wav_header(0));
  }
}

// A decoder whose first decode runs `held` before it answers, as a slow machine holds the worker.
struct HeldDecoder : session::Decoder {
  std::function<void()> held;
  bool done = false;
  Result<std::optional<std::string>> run(std::span<const float>, std::string_view) override {
    if (!std::exchange(done, true)) held();
    return std::optional<std::string>();
  }
  std::optional<float> english_share(std::span<const float>) override { return std::nullopt; }
  void set_language(std::string_view) override {}
};

// A long decode holds the worker, not the tracks: while it runs, what the capture adds reaches both
// files and their headers, so a process killed meanwhile loses next to nothing. What they held then is
// the start of the finished files: no sample twice, none missing.
TEST(WorkerWav, TracksReachTheDiskWhileADecodeIsHeld) {
  test::test_data_dir();
  test::TempDir dir;
  test::FakeWorld world;
  world.set_rates(48000, 44100);
  world.audio[0].samples = track_samples(48000, 14, 1);
  world.audio[1].samples = track_samples(44100, 14, 2);
  world.stop_after_end(0);
  test::LoopRun run(world);
  run.seams.track_pace = FAST_PACE;
  const std::array<std::filesystem::path, 2> files{dir / "mic.wav", dir / "others.wav"};

  // Per track, at each step of the held decode: what had been captured (in 16 kHz samples) and what
  // the file held.
  std::vector<std::array<std::pair<uint64_t, std::string>, 2>> during;
  auto decoder = std::make_unique<HeldDecoder>();
  decoder->held = [&] {
    for (int step = 0; step < 3; ++step) {
      world.advance(3000);  // the capture goes on meanwhile
      auto& now = during.emplace_back();
      for (size_t i = 0; i < 2; ++i) {
        const uint64_t captured = world.fed[i] * 16000 / world.audio[i].rate;
        // A complete output sample needs its whole window of track samples: one may still wait.
        test::eventually([&] { return header_of(files[i]).second >= (captured - 1) * 2; });
        now[i] = {captured, read_bytes(files[i])};
      }
    }
  };
  run.run(std::move(decoder), session::TrackPaths{files[0], files[1]});

  ASSERT_EQ(during.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const std::string finished = read_bytes(files[i]);
    ASSERT_EQ(finished, transcribe::wav_bytes(transcribe::resample(world.audio[i].samples, world.audio[i].rate, 16000)));
    for (const auto& step : during) {
      const auto& [captured, bytes] = step[i];
      ASSERT_GE(bytes.size(), 44u);
      const uint64_t data = bytes.size() - 44;
      EXPECT_GE(data, (captured - 1) * 2);
      EXPECT_LE(data, captured * 2);
      EXPECT_EQ(u32_at(bytes, 40), data);
      EXPECT_EQ(u32_at(bytes, 4), data + 36);
      EXPECT_TRUE(bytes.compare(44, data, finished, 44, data) == 0);
    }
  }
}

// The disk fills up mid-recording and has space again later: the recording goes on, the trouble is
// logged once and shown once in the status, the listening status comes back with the space, and both
// files come out whole, every sample at its own time.
TEST(WorkerWav, AFullDiskIsToldOnceAndTheTracksComeOutWholeOnceItHasSpaceAgain) {
  test::test_data_dir();
  test::TempDir dir;
  test::FakeWorld world;
  world.set_rates(48000, 44100);
  world.audio[0].samples = track_samples(48000, 6, 1);
  world.audio[1].samples = track_samples(44100, 6, 2);
  world.stop_after_end(0);
  test::LoopRun run(world);
  const std::array<std::filesystem::path, 2> files{dir / "mic.wav", dir / "others.wav"};

  test::FileSizeLimit disk(44 + 32001);  // a second of audio, then the disk is full
  auto recorder = session::TrackRecorder::start(world.tracks, {files[0], files[1]}, FAST_PACE);
  const session::TrackRecorder* writing = recorder.get();  // the loop owns it until it returns
  bool refused = false, resumed = false;
  world.on_tick = [&](uint64_t elapsed) {
    if (elapsed == 3000) refused = test::eventually([&] { return writing->failing(); });
    if (elapsed == 4500) {
      disk.lift();
      resumed = test::eventually([&] { return !writing->failing(); });
    }
  };
  testing::internal::CaptureStderr();
  session::worker_loop(run.context, world.tracks, world.decoder({}), run.entries, world.stop, std::move(recorder),
                       run.seams);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused);
  ASSERT_TRUE(resumed);

  std::vector<std::pair<std::string, std::string>> statuses;
  for (const auto& event : run.app->named("live-status"))
    statuses.emplace_back((*event.payload)["state"], (*event.payload)["message"]);
  EXPECT_EQ(statuses, (std::vector<std::pair<std::string, std::string>>{
                          {"error", std::string(session::TRACKS_UNWRITTEN_MESSAGE)}, {"listening", "กำลังฟัง"}}));
  size_t told = 0;
  for (size_t at = log.find("[audio] cannot write "); at != std::string::npos; at = log.find("[audio] cannot write ", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << log;
  EXPECT_EQ(log.find("could not be written"), std::string::npos) << log;

  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const auto& audio = world.audio[i];
    EXPECT_TRUE(read_bytes(files[i]) == transcribe::wav_bytes(transcribe::resample(audio.samples, audio.rate, 16000)));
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
  EXPECT_EQ(log, "[audio] cannot write " + paths.first.string() +
                     ": No such file or directory (os error 2); this track is not recorded\n[audio] saved " +
                     paths.second.string() + "\n");
  EXPECT_EQ(run.texts(), (std::vector<std::string>{"theirs", "mine"}));
  const auto statuses = run.app->named("live-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ((*statuses[0].payload)["message"], session::TRACKS_UNWRITTEN_MESSAGE);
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
