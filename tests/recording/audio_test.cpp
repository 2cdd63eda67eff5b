/*
 * Tests the audio capture: how append_block turns raw sample blocks of each format into mono
 * floats in a Source, and how start opens, reports on and closes the microphone and speaker
 * streams. FakeAudio stands in for the platform layer: its factory hands out a Host that answers
 * from the fake's fields and registers every stream it builds, so a test can feed data through the
 * stream's own callbacks and count the streams still open. The later tests talk to a real
 * PulseAudio server from the test services and skip when none is reachable. They check that
 * written or played sound comes back on the right track, that stop ends every thread, and how
 * device removal or the server's loss shows in the tracks and the log.
 */
#include "recording/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <filesystem>
#include <format>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#include "core/crash.h"
#include "recording/pulse_tracks.h"
#include "recording/services.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using test::as_floats;
using test::BothTracks;
using test::find_pattern;
using test::find_sound;
using test::ramp;

using platform::AudioDevice;
using platform::SampleFormat;
using platform::StreamConfig;

// Runs one block through a fresh Source named "t" and returns what take drains from it, so each
// call starts from an empty buffer.
template <class Sample>
std::vector<float> convert(std::vector<Sample> block, unsigned channels) {
  audio::Source source("t");
  audio::append_block<Sample>(source, std::as_bytes(std::span(block)), channels);
  return source.take();
}

TEST(AudioBlock, ConvertsEachSampleTypeAndMixesFramesToMono) {
  // Signed 16-bit samples are divided by 32768 and each frame is averaged: (16384 + -16384) / 2
  // gives 0, and (32767 + 32767) / 2 gives 32767 / 32768.
  EXPECT_EQ(convert<int16_t>({16384, -16384, 32767, 32767}, 2), (std::vector<float>{0.0f, 32767.0f / 32768.0f}));
  EXPECT_EQ(convert<int16_t>({-32768}, 1), (std::vector<float>{-1.0f}));
  // Unsigned 16-bit samples are centred on 32768 first: 32768 gives 0, 0 gives -1 and 65535 gives
  // 32767 / 32768.
  EXPECT_EQ(convert<uint16_t>({32768, 0, 65535}, 1), (std::vector<float>{0.0f, -1.0f, 32767.0f / 32768.0f}));
  // 32-bit samples are scaled by 2^31: INT32_MIN gives -1 and 2^30 gives 0.5.
  EXPECT_EQ(convert<int32_t>({INT32_MIN, 1 << 30}, 1), (std::vector<float>{-1.0f, 0.5f}));
  // Float samples are not clamped before mixing: (-2.0 + 1.0) / 2 gives -0.5, where clamping to -1
  // first would give 0.
  EXPECT_EQ(convert<float>({0.25f, 0.75f, -2.0f, 1.0f}, 2), (std::vector<float>{0.5f, -0.5f}));
  // A block that ends inside a frame: the short frame is still divided by the full channel count.
  EXPECT_EQ(convert<int16_t>({8192, 8192, 8192, 8192, 16384}, 2), (std::vector<float>{0.25f, 0.25f, 0.25f}));
  // With three channels the full frame gives 1.5 / 3 = 0.5, and the lone trailing 0.9 still counts
  // as a third of a frame.
  EXPECT_EQ(convert<float>({0.5f, 0.5f, 0.5f, 0.9f}, 3), (std::vector<float>{0.5f, 0.9f / 3.0f}));
  // An empty block adds nothing and take returns an empty vector.
  EXPECT_TRUE(convert<int16_t>({}, 2).empty());
}

// The span starts one byte into the buffer, so the floats are unaligned; of its 11 bytes, 8 make
// two floats and the last 3 are too few for a sample and are dropped.
TEST(AudioBlock, ReadsUnalignedBlocksAndIgnoresATrailingPartialSample) {
  std::vector<std::byte> bytes(1 + 2 * sizeof(float) + 3);
  float values[] = {0.5f, -0.25f};
  std::memcpy(bytes.data() + 1, values, sizeof values);
  audio::Source source("t");
  audio::append_block<float>(source, std::span(bytes).subspan(1), 1);
  EXPECT_EQ(source.take(), (std::vector<float>{0.5f, -0.25f}));
}

// Each block holds 960 stereo samples whose pair i both equal i, so it mixes to 480 mono values
// 0..479; 100 blocks give 48000.
TEST(AudioBlock, AppendsAcrossBlocksWithoutLosingSamples) {
  audio::Source source("t");
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i / 2);
  for (int round = 0; round < 100; ++round) audio::append_block<int16_t>(source, std::as_bytes(std::span(block)), 2);
  auto samples = source.take();
  ASSERT_EQ(samples.size(), 48000u);
  EXPECT_EQ(samples[479], 479.0f / 32768.0f);
  // Index 480 is the first value of the second block, which starts again at 0, so nothing carried
  // over between blocks.
  EXPECT_EQ(samples[480], 0.0f);
  // take drains the buffer: a second call right after returns nothing.
  EXPECT_TRUE(source.take().empty());
}

// An audio layer of the test's own: devices, configurations and failures as each case wants, and a
// handle on every stream it built.
struct FakeAudio {
  // What the test keeps of each stream it builds: the data and error callbacks the capture passed
  // in, its direction, and whether play succeeded.
  struct Stream {
    platform::AudioDataCallback data;
    platform::AudioErrorCallback error;
    bool output = false;
    bool playing = false;
  };
  // Defaults: one microphone and one speaker, with mono 16-bit at 16 kHz and stereo float at 48
  // kHz; each case overrides only what it needs.
  std::optional<AudioDevice> input = AudioDevice{"mic", "Microphone", false};
  std::optional<AudioDevice> output = AudioDevice{"speaker", "Speaker", true};
  Result<StreamConfig> input_config = StreamConfig{16000, 1, SampleFormat::I16};
  Result<StreamConfig> output_config = StreamConfig{48000, 2, SampleFormat::F32};
  // A set build error fails only the stream of that direction; play_error fails play on both
  // directions.
  std::optional<std::string> build_error_input, build_error_output, play_error;
  bool throw_on_create = false;

  // Guards the streams list, which Host appends to and stream() reads.
  std::mutex lock;
  std::vector<std::shared_ptr<Stream>> streams;
  // Counted up and down by LiveStream's constructor and destructor; atomic because the test reads
  // it while the capture's thread may close its streams.
  std::atomic<int> open_streams{0};

  // Returns the first stream built for the given direction, or nullptr when the capture never
  // built one.
  std::shared_ptr<Stream> stream(bool output_stream) {
    std::lock_guard guard(lock);
    for (auto& stream : streams)
      if (stream->output == output_stream) return stream;
    return nullptr;
  }

  // Each call of the returned factory makes a new Host bound to this FakeAudio, so the fake must
  // outlive any capture started with it; with throw_on_create it throws instead of returning a
  // host.
  audio::HostFactory factory() {
    return [this]() -> std::unique_ptr<platform::AudioHost> {
      if (throw_on_create) throw std::runtime_error("no audio layer");
      return std::make_unique<Host>(*this);
    };
  }

  struct LiveStream : platform::AudioStream {
    LiveStream(FakeAudio& audio, std::shared_ptr<Stream> stream) : audio(audio), stream(std::move(stream)) {
      ++audio.open_streams;
    }
    ~LiveStream() override { --audio.open_streams; }
    // Fails with play_error when set and leaves playing false; otherwise marks the stream as
    // playing.
    Result<void> play() override {
      if (audio.play_error) return fail(*audio.play_error);
      stream->playing = true;
      return {};
    }
    FakeAudio& audio;
    std::shared_ptr<Stream> stream;
  };

  struct Host : platform::AudioHost {
    explicit Host(FakeAudio& audio) : audio(audio) {}
    std::optional<AudioDevice> default_input() override { return audio.input; }
    std::optional<AudioDevice> default_output() override { return audio.output; }
    Result<StreamConfig> default_input_config(const AudioDevice&) override { return audio.input_config; }
    Result<StreamConfig> default_output_config(const AudioDevice&) override { return audio.output_config; }
    // Both directions are built here: the device's output flag picks which build error applies and
    // is stored on the stream, so stream(true) later finds the speaker's stream.
    Result<std::unique_ptr<platform::AudioStream>> build_input(const AudioDevice& device, const StreamConfig&,
                                                               platform::AudioDataCallback data,
                                                               platform::AudioErrorCallback error) override {
      auto& failure = device.output ? audio.build_error_output : audio.build_error_input;
      if (failure) return fail(*failure);
      // The stream is shared between the list and the LiveStream, so the test can still reach its
      // callbacks through stream() however the capture holds the LiveStream.
      auto stream = std::make_shared<Stream>(Stream{std::move(data), std::move(error), device.output, false});
      {
        std::lock_guard guard(audio.lock);
        audio.streams.push_back(stream);
      }
      return std::unique_ptr<platform::AudioStream>(std::make_unique<LiveStream>(audio, stream));
    }
    FakeAudio& audio;
  };
};

template <class Sample>
void deliver(FakeAudio::Stream& stream, std::vector<Sample> block) {
  stream.data(std::as_bytes(std::span(block)));
}

// Polls every 10 ms for up to 500 tries, about five seconds, then checks the condition once more
// and returns that result.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(AudioCapture, FillsBothSourcesAtTheirDevicesRatesAndReleasesTheStreamsOnStop) {
  FakeAudio fake;
  auto mic = audio::Source::create("me");
  auto speaker = audio::Source::create("others");
  auto started = audio::start(fake.factory(), mic, speaker);
  ASSERT_TRUE(started) << started.error().full();
  EXPECT_TRUE(started->warnings.empty());
  EXPECT_EQ(mic->rate, 16000u);
  EXPECT_EQ(speaker->rate, 48000u);
  EXPECT_EQ(fake.open_streams, 2);
  ASSERT_TRUE(fake.stream(false)->playing && fake.stream(true)->playing);

  // The microphone is mono 16-bit: 16384 and -16384 give 0.5 and -0.5; the speaker is stereo
  // float: (0.5 + 0.25) / 2 = 0.375 and (1 + 1) / 2 = 1.
  deliver<int16_t>(*fake.stream(false), {16384, -16384});
  deliver<float>(*fake.stream(true), {0.5f, 0.25f, 1.0f, 1.0f});
  EXPECT_EQ(mic->take(), (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(speaker->take(), (std::vector<float>{0.375f, 1.0f}));

  started->capture.stop();
  EXPECT_EQ(fake.open_streams, 0);  // stop waits for the thread, which closes both streams
  started->capture.stop();          // nothing left to close or wait for
}

// Without stop, closing happens on the capture's own thread in its own time, so the count is
// polled rather than checked at once.
TEST(AudioCapture, DroppingACaptureLetsItsThreadCloseTheStreams) {
  FakeAudio fake;
  {
    auto started = audio::start(fake.factory(), audio::Source::create("me"), audio::Source::create("others"));
    ASSERT_TRUE(started);
    EXPECT_EQ(fake.open_streams, 2);
  }
  EXPECT_TRUE(eventually([&] { return fake.open_streams == 0; }));
}

// Each case breaks a single device: start still succeeds, with exactly that one warning and one
// stream open.
TEST(AudioCapture, RunsWithOneDeviceAndWarnsAboutTheOther) {
  struct Case {
    const char* name;
    std::function<void(FakeAudio&)> setup;
    std::string warning;
    bool mic_runs;
  } cases[] = {
      {"no microphone", [](FakeAudio& f) { f.input.reset(); }, "ไม่พบไมโครโฟน", false},
      {"no speaker", [](FakeAudio& f) { f.output.reset(); }, "ไม่พบลำโพง", true},
      {"microphone without configuration", [](FakeAudio& f) { f.input_config = fail("no config"); },
       "เปิดไมโครโฟนไม่ได้: no config", false},
      {"microphone build fails", [](FakeAudio& f) { f.build_error_input = "device busy"; },
       "เปิดไมโครโฟนไม่ได้: device busy", false},
      {"microphone in an unreadable format",
       [](FakeAudio& f) { f.input_config = StreamConfig{44100, 2, SampleFormat::U8}; },
       "เปิดไมโครโฟนไม่ได้: unsupported sample format U8", false},
      {"speaker build fails", [](FakeAudio& f) { f.build_error_output = "gone"; },
       "อัดเสียงจากลำโพงไม่ได้: gone", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudio fake;
    c.setup(fake);
    auto mic = audio::Source::create("me");
    auto speaker = audio::Source::create("others");
    auto started = audio::start(fake.factory(), mic, speaker);
    ASSERT_TRUE(started) << started.error().full();
    EXPECT_EQ(started->warnings, std::vector<std::string>{c.warning});
    EXPECT_EQ(fake.open_streams, 1);
    // The microphone's stream is the one built with output false, so when the microphone runs the
    // lookup asks for false.
    auto running = fake.stream(!c.mic_runs);
    ASSERT_TRUE(running);
    // Only the arrival of data is checked, so the float block does not need to match the running
    // device's sample format.
    deliver<float>(*running, {0.5f, 0.5f});
    EXPECT_FALSE((c.mic_runs ? mic : speaker)->take().empty());
    EXPECT_TRUE((c.mic_runs ? speaker : mic)->take().empty());
    started->capture.stop();
    EXPECT_EQ(fake.open_streams, 0);
  }
}

// When both devices fail, start fails with both messages joined by "; ", the microphone's first,
// and leaves no stream open.
TEST(AudioCapture, FailsWhenBothDevicesFail) {
  struct Case {
    const char* name;
    std::function<void(FakeAudio&)> setup;
    std::string message;
  } cases[] = {
      {"no devices",
       [](FakeAudio& f) {
         f.input.reset();
         f.output.reset();
       },
       "ไม่พบไมโครโฟน; ไม่พบลำโพง"},
      {"both fail to start", [](FakeAudio& f) { f.play_error = "denied"; },
       "เปิดไมโครโฟนไม่ได้: denied; อัดเสียงจากลำโพงไม่ได้: denied"},
      {"no microphone, speaker fails",
       [](FakeAudio& f) {
         f.input.reset();
         f.output_config = StreamConfig{48000, 2, SampleFormat::F64};
       },
       "ไม่พบไมโครโฟน; อัดเสียงจากลำโพงไม่ได้: unsupported sample format F64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudio fake;
    c.setup(fake);
    auto started = audio::start(fake.factory(), audio::Source::create("me"), audio::Source::create("others"));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().full(), c.message);
    EXPECT_EQ(fake.open_streams, 0);
  }
}

// The speaker's rate is taken from its configuration before the build fails; the microphone, never
// found, keeps the Source's starting rate of 48000.
TEST(AudioCapture, SourceRateFollowsTheDeviceEvenWhenOpeningFails) {
  FakeAudio fake;
  fake.build_error_output = "busy";
  auto mic = audio::Source::create("me");
  auto speaker = audio::Source::create("others");
  fake.output_config = StreamConfig{44100, 2, SampleFormat::I16};
  fake.input.reset();
  auto started = audio::start(fake.factory(), mic, speaker);
  ASSERT_FALSE(started);
  EXPECT_EQ(speaker->rate, 44100u);
  EXPECT_EQ(mic->rate, 48000u);  // never opened: the initial rate and an empty buffer
  EXPECT_TRUE(mic->take().empty());
}

// Zero channels is read as one: 16384 and 8192 each become a sample of their own rather than being
// mixed as one stereo frame.
TEST(AudioCapture, ChannelCountZeroIsTakenAsOneAndStreamErrorsAreLogged) {
  FakeAudio fake;
  fake.input_config = StreamConfig{8000, 0, SampleFormat::I16};
  auto mic = audio::Source::create("me");
  auto started = audio::start(fake.factory(), mic, audio::Source::create("others"));
  ASSERT_TRUE(started);
  deliver<int16_t>(*fake.stream(false), {16384, 8192});
  EXPECT_EQ(mic->take(), (std::vector<float>{0.5f, 0.25f}));
  testing::internal::CaptureStderr();
  // Stream errors reach the log as exactly one line in this form.
  fake.stream(false)->error("Connection terminated");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] stream error: Connection terminated\n");
  started->capture.stop();
}

// The crash log points into a temporary directory while the factory throws; the captured stderr is
// thrown away, and start must report the dead thread instead of waiting for its report.
TEST(AudioCapture, AThreadThatDiesBeforeReportingFailsTheStart) {
  test::TempDir dir;
  crash::set_log_path((dir / "crash.log").string());
  FakeAudio fake;
  fake.throw_on_create = true;
  testing::internal::CaptureStderr();
  auto started = audio::start(fake.factory(), audio::Source::create("me"), audio::Source::create("others"));
  testing::internal::GetCapturedStderr();
  crash::set_log_path("");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().full(), "audio thread died");
}

// --- with the real PulseAudio server of the test services ---

std::vector<std::string> task_ids() {
  std::vector<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.push_back(entry.path().filename());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A default output from the system host is taken as the sign that a server answers.
bool pulse_reachable() {
  auto host = platform::system_audio_host();
  return host->default_output().has_value();
}

TEST(AudioCapturePulse, SamplesWrittenToTheMicrophoneComeBackOnTheMicTrack) {
  // The pipe named by this variable feeds the server's pipe-source microphone; without it the test
  // is skipped.
  const char* fifo = std::getenv("DUVUZAV_TEST_MIC_FIFO");
  if (!fifo || !pulse_reachable()) SKIP_WITHOUT_SERVICE("no PulseAudio server with a pipe microphone");
  auto mic = audio::Source::create("me");
  auto speaker = audio::Source::create("others");
  auto started = audio::start(mic, speaker);
  ASSERT_TRUE(started) << started.error().full();
  EXPECT_TRUE(started->warnings.empty());
  EXPECT_EQ(mic->rate, 16000u);  // the pipe source's own rate: no conversion on the way

  auto pattern = ramp(8000, 1000);
  int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The pattern is 16-bit, so its byte count is twice its sample count, and the whole write must
  // go through at once.
  ASSERT_EQ(::write(fd, pattern.data(), pattern.size() * 2), static_cast<ssize_t>(pattern.size() * 2));
  ::close(fd);

  std::vector<float> captured;
  std::optional<size_t> found;
  // Each take drains the track, so the pieces are collected and the search runs over everything
  // captured so far.
  eventually([&] {
    auto more = mic->take();
    captured.insert(captured.end(), more.begin(), more.end());
    found = find_pattern(captured, as_floats(pattern), 0.0f);
    return found.has_value();
  });
  started->capture.stop();
  EXPECT_TRUE(found) << "captured " << captured.size() << " samples";
}

TEST(AudioCapturePulse, AudioPlayedIntoTheSinkComesBackOnTheSpeakerTrack) {
  if (!pulse_reachable()) SKIP_WITHOUT_SERVICE("no PulseAudio server");
  // The sink's rate and channels are read through a host of the test's own, which is released
  // before the capture starts.
  auto host = platform::system_audio_host();
  auto sink = host->default_output();
  auto config = host->default_output_config(*sink);
  ASSERT_TRUE(config);
  host.reset();

  auto mic = audio::Source::create("me");
  auto speaker = audio::Source::create("others");
  auto started = audio::start(mic, speaker);
  ASSERT_TRUE(started) << started.error().full();
  EXPECT_EQ(speaker->rate, config->rate);

  // Every channel carries the same signal, so the mono mix gives it back.
  auto pattern = ramp(config->rate / 2, -9000);
  std::vector<int16_t> interleaved;
  // Each value is repeated once per channel, giving interleaved frames the mono mix turns back
  // into the value.
  for (int16_t value : pattern) interleaved.insert(interleaved.end(), config->channels, value);
  test::TempDir dir;
  auto raw = dir / "tone.raw";
  {
    std::ofstream file(raw, std::ios::binary);
    file.write(reinterpret_cast<const char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * 2));
  }
  auto player = test::Child::start({"pacat", "--playback", "--raw", "--format=s16le",
                                    "--rate=" + std::to_string(config->rate),
                                    "--channels=" + std::to_string(config->channels), raw.string()});
  ASSERT_TRUE(player) << "pacat could not be started";
  // The player must finish and exit with status 0 before the speaker track is searched.
  EXPECT_EQ(player->wait(10000), 0);

  // The first milliseconds of a new stream can be lost to the monitor (the sink rewinds to mix it in
  // sooner, and a monitor cannot take back what it delivered): look for the signal's middle.
  auto expected = as_floats(pattern);
  // A fifth of the pattern is cut from each end, keeping the middle three fifths for the search.
  expected = std::vector<float>(expected.begin() + expected.size() / 5, expected.end() - expected.size() / 5);
  std::vector<float> captured;
  std::optional<size_t> found;
  eventually([&] {
    auto more = speaker->take();
    captured.insert(captured.end(), more.begin(), more.end());
    found = find_pattern(captured, expected, 0.0f);
    return found.has_value();
  });
  started->capture.stop();
  EXPECT_TRUE(found) << "captured " << captured.size() << " samples";
}

TEST(AudioCapturePulse, StopClosesBothStreamsAndEndsEveryThread) {
  if (!pulse_reachable()) SKIP_WITHOUT_SERVICE("no PulseAudio server");
  auto threads_before = task_ids();
  auto started = audio::start(audio::Source::create("me"), audio::Source::create("others"));
  ASSERT_TRUE(started) << started.error().full();
  // Capturing adds threads; after stop the exact set from before must be back, so every added
  // thread has ended, and a second stop changes nothing.
  EXPECT_GT(task_ids().size(), threads_before.size());
  started->capture.stop();
  EXPECT_EQ(task_ids(), threads_before);
  started->capture.stop();
  EXPECT_EQ(task_ids(), threads_before);
}

TEST(AudioCapturePulse, AMonitorAsTheDefaultSourceMeansNoMicrophone) {
  // A private server whose only source is the null sink's monitor: start treats a monitor as no
  // microphone, so only the speaker stream runs, at the sink's 44100.
  auto server = test::PrivatePulse::start({
      "load-module module-null-sink sink_name=out rate=44100 channels=2",
      "set-default-sink out",
      "set-default-source out.monitor",
  });
  if (!server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
  auto mic = audio::Source::create("me");
  auto speaker = audio::Source::create("others");
  auto started = audio::start(mic, speaker);
  ASSERT_TRUE(started) << started.error().full();
  EXPECT_EQ(started->warnings, std::vector<std::string>{"ไม่พบไมโครโฟน"});
  EXPECT_EQ(speaker->rate, 44100u);
  EXPECT_TRUE(eventually([&] { return !speaker->take().empty(); }));  // the idle sink plays silence
  started->capture.stop();
  EXPECT_EQ(mic->rate, 48000u);
  EXPECT_TRUE(mic->take().empty());
}

TEST(AudioCapturePulse, NoReachableServerMeansNeitherDevice) {
  test::TempDir dir;
  // PULSE_SERVER names a socket in an empty directory, so no connection can be made and both
  // devices count as missing.
  test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none").string());
  testing::internal::CaptureStderr();
  auto started = audio::start(audio::Source::create("me"), audio::Source::create("others"));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().full(), "ไม่พบไมโครโฟน; ไม่พบลำโพง");
  EXPECT_TRUE(log.starts_with("[audio] cannot reach the sound server: ")) << log;
}

// A stream that ends by itself hands on what it held: the last words before its device is removed or
// the sound server goes are in the track, and both tracks still end at the stop. The audio thread is
// held up meanwhile (the microphone track's lock kept from it), so that a sound and then the stream's end
// reach it together: no answer of the server can place the sound before the stream ends.
TEST(AudioCapturePulse, WhatAStreamHeldWhenItEndedByItselfIsInItsTrack) {
  // Each case ends the streams in its own way; said is the error text the log must show, and
  // speaker_lost tells whether the speaker track must also report its device lost.
  struct Case {
    const char* name;
    std::function<void(BothTracks&)> end;
    const char* said;  // the server's own words for it
    bool speaker_lost;
  } cases[] = {
      {"the server ends the microphone's stream",
       [](BothTracks&) { ASSERT_TRUE(test::kill_record_stream(16000, 1)) << "the microphone's stream is not there"; },
       "Entity killed", false},
      {"the sound server gone", [](BothTracks& capture) { ::kill(capture.server->pid(), SIGKILL); },
       "Connection terminated", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BothTracks capture;
    if (!capture.server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
    ASSERT_NO_FATAL_FAILURE(capture.start());
    const auto sound = ramp(4800, -3000);
    testing::internal::CaptureStderr();
    {
      std::lock_guard hold_up(capture.mic->lock);
      // The idle microphone's track is reported on every answer: the audio thread waits here soon.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(test::write_all(capture.microphone, sound.data(), sound.size() * sizeof(int16_t)));
      // The server has read it, and sent it on.
      int unread = 1;
      for (int i = 0; i < 500 && unread > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::ioctl(capture.microphone, FIONREAD, &unread) != 0) unread = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // The streams end while the lock is still held, so the sound and the end reach the audio
      // thread together once it is released.
      ASSERT_NO_FATAL_FAILURE(c.end(capture));
    }
    // Time for the audio thread to take in what it held before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture.stop(capture.since_began(std::chrono::steady_clock::now()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.contains(std::format("[audio] stream error: {}\n", c.said))) << log;
    // Ending a stream by itself must not leave the capture in a bad state that later calls report.
    EXPECT_FALSE(log.contains("Bad state")) << log;
    EXPECT_TRUE(find_pattern(capture.mic_track, as_floats(sound), 0.0f)) << capture.seen;
    capture.expect_tracks_end_at_the_stop();
    // The tracks say which devices give nothing any more.
    EXPECT_EQ(capture.mic->lost_warning(), "ไม่พบไมโครโฟน");
    EXPECT_EQ(capture.speaker->lost_warning(), c.speaker_lost ? "ไม่พบลำโพง" : "");
  }
}

// How alike two stretches of the tracks are (Pearson's correlation; 0 when one is all silence): the
// microphone's at 16 kHz against the speaker's at 48 kHz, sample for sample on the tracks' one clock.
double correlation(const std::vector<float>& mic, const std::vector<float>& speaker, double from, double to) {
  double sum_m = 0, sum_s = 0, sum_mm = 0, sum_ss = 0, sum_ms = 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(from * 16000); i < static_cast<size_t>(to * 16000); ++i) {
    if (i >= mic.size() || 3 * i >= speaker.size()) break;
    const double m = mic[i], k = speaker[3 * i];
    sum_m += m, sum_s += k, sum_mm += m * m, sum_ss += k * k, sum_ms += m * k;
    ++n;
  }
  if (n == 0) return 0;
  // The product of both spreads: zero when either stretch is constant, such as all silence, and
  // then the result is 0 rather than a division by zero.
  const double spread = std::sqrt((sum_mm - sum_m * sum_m / n) * (sum_ss - sum_s * sum_s / n));
  return spread > 0 ? (sum_ms - sum_m * sum_s / n) / spread : 0;
}

// A device removed mid-meeting with no other of its kind left: the sound server moves its stream onto
// what is left, the microphone's onto the speaker's monitor and the speaker output's onto the
// microphone. Nothing of the other track's sound may reach the removed device's track from there: it
// holds silence for that time, and the meeting goes on to its stop.
TEST(AudioCapturePulse, ADeviceRemovedWithNoOtherOfItsKindLeftGivesSilenceNotTheOtherTrack) {
  struct Case {
    const char* removed;  // the source whose module goes
    bool speaker;         // the speaker output's
    const char* warning;
    const char* said_once;
  } cases[] = {
      {"mic", false, "ไม่พบไมโครโฟน", "the microphone is gone"},
      {"speaker.monitor", true, "ไม่พบลำโพง", "the speaker output is gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    BothTracks capture;
    if (!capture.server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
    ASSERT_NO_FATAL_FAILURE(capture.start());
    testing::internal::CaptureStderr();
    // At 1 s a short sound into the device to be removed, and three seconds into the other one, during
    // which the device is removed.
    const auto short_mic = ramp(4800, -12000), long_mic = ramp(3 * 16000, -12000);
    const auto short_speaker = ramp(14400, 1000), long_speaker = ramp(3 * 48000, 1000);
    const auto& into_mic = c.speaker ? long_mic : short_mic;
    const auto& into_speaker = c.speaker ? short_speaker : long_speaker;
    double removed = 0;
    bool unloaded = false;
    // Removes the source at 2.5 s on the capture's clock while the main thread is still playing,
    // and records when the removal began.
    std::thread remover([&] {
      std::this_thread::sleep_until(capture.at(2.5));
      removed = capture.since_began(std::chrono::steady_clock::now());
      unloaded = test::unload_source(c.removed);
    });
    capture.sound(1.0, into_mic, into_speaker);
    remover.join();
    // A fatal failure inside sound only returns from that helper, so it is checked here before
    // going on.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(unloaded);
    capture.stop(5.0);
    const std::string log = testing::internal::GetCapturedStderr();

    // Both tracks recorded until the removal, and the one left after it.
    EXPECT_TRUE(find_sound(capture.mic_track, 16000, into_mic)) << capture.seen;
    EXPECT_TRUE(find_sound(capture.speaker_track, 48000, into_speaker)) << capture.seen;
    const auto& track = c.speaker ? capture.speaker_track : capture.mic_track;
    const uint32_t rate = c.speaker ? 48000 : 16000;
    size_t sounding = 0;
    // Counts every non-zero sample in the removed device's track from the removal onward; any
    // count above zero means sound reached it from elsewhere.
    for (size_t i = static_cast<size_t>(removed * rate); i < track.size(); ++i) sounding += track[i] != 0.0f;
    // The tracks' likeness after the removal is recorded as a test property and printed with a
    // failure, to tell leaked sound from noise.
    const double alike = correlation(capture.mic_track, capture.speaker_track, removed, 4.0);
    RecordProperty(std::format("after {} was removed", c.removed),
                   std::format("{} samples sounding, correlation {:.2f}", sounding, alike));
    EXPECT_EQ(sounding, 0u) << "correlation of the tracks " << alike << "; " << capture.seen;
    capture.expect_tracks_end_at_the_stop();
    EXPECT_EQ((c.speaker ? capture.speaker : capture.mic)->lost_warning(), c.warning);
    EXPECT_EQ((c.speaker ? capture.mic : capture.speaker)->lost_warning(), "");
    size_t said = 0;
    // Counts each occurrence of the one-time message in the log: it must appear exactly once.
    for (size_t at = log.find(c.said_once); at != std::string::npos; at = log.find(c.said_once, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << log;
  }
}

// A headset plugged in, then the first microphone removed: the server moves the stream onto the other
// microphone, and what is said into it is recorded at its time.
TEST(AudioCapturePulse, AMicrophoneRemovedWithAnotherLeftGoesOnWithTheOther) {
  BothTracks capture;
  if (!capture.server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
  ASSERT_NO_FATAL_FAILURE(capture.start());
  const auto headset_fifo = capture.dir / "headset.fifo";
  // A second pipe-source microphone, the headset, is loaded before the first is removed, so the
  // server has somewhere to move the stream.
  ASSERT_TRUE(test::load_module("module-pipe-source", "source_name=headset file=" + headset_fifo.string() +
                                                          " format=s16le rate=16000 channels=1"));
  testing::internal::CaptureStderr();
  std::this_thread::sleep_until(capture.at(1.0));
  ASSERT_TRUE(test::unload_source("mic"));
  ::close(std::exchange(capture.microphone, ::open(headset_fifo.c_str(), O_WRONLY | O_CLOEXEC)));
  ASSERT_GE(capture.microphone, 0);
  const auto said = ramp(4800, 3000), played = ramp(14400, -7000);
  ASSERT_NO_FATAL_FAILURE(capture.sound(2.5, said, played));
  capture.stop(4.0);
  const std::string log = testing::internal::GetCapturedStderr();

  auto [mic_off, speaker_off] = capture.off(0, said, played, false);
  ASSERT_TRUE(mic_off && speaker_off) << capture.seen << "\n" << log;
  // The sound said into the headset must be found within 0.1 of where it was expected on the
  // microphone track, so the move did not shift it.
  EXPECT_NEAR(*mic_off, 0, 0.1) << capture.seen;
  capture.expect_tracks_end_at_the_stop();
  EXPECT_EQ(capture.mic->lost_warning(), "");
  EXPECT_TRUE(log.contains("[audio] the microphone's stream moved to ")) << log;
  // The stream was moved rather than lost, so no stream error may be logged.
  EXPECT_FALSE(log.contains("stream error")) << log;
}

}  // namespace
}  // namespace duvuzav
