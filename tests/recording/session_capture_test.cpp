// One recording end to end on a private PulseAudio server (a pipe source as the microphone) with the
// real tiny Whisper model standing in for the speech models: speech in, lines out, kept tracks, refine.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "recording/services.h"
#include "recording/session.h"
#include "speech/model_catalog.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/meetings.h"
#include "store/settings.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

// DUVUZAV_FIXTURES, when set and not empty, replaces the default fixture directory.
std::filesystem::path fixture(const char* name) {
  const char* dir = std::getenv("DUVUZAV_FIXTURES");
  return std::filesystem::path(dir && *dir ? dir : "/var/cache/duvuzav/fixtures") / name;
}

// Polls every 20 ms and checks once more after the deadline, so a condition that comes true at the
// very end still counts.
bool eventually(const std::function<bool()>& condition, int timeout_ms) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
       std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

TEST(SessionCapture, SpeechIntoTheMicrophoneBecomesAStoredRefinedMeeting) {
  const auto tiny = fixture("ggml-tiny-q8_0.bin"), vad = fixture("ggml-silero-v5.1.2.bin"),
             sentence_path = fixture("en-sentence.wav");
  // SKIP_WITHOUT_SERVICE returns from the test, so the rest runs only when all three fixtures
  // exist.
  for (const auto& path : {tiny, vad, sentence_path})
    if (!std::filesystem::exists(path)) SKIP_WITHOUT_SERVICE("missing fixture " + path.string());
  test::TempDir dir;
  const auto fifo = dir / "mic.fifo";
  // A 16 kHz mono null sink, unlike the 48 kHz stereo one of start_like_services; the pipe source
  // reads the FIFO this test writes.
  auto pulse = test::PrivatePulse::start({
      "load-module module-null-sink sink_name=speaker format=s16le rate=16000 channels=1",
      "load-module module-pipe-source source_name=mic file=" + fifo.string() + " format=s16le rate=16000 channels=1",
      "set-default-sink speaker",
      "set-default-source mic",
  });
  if (!pulse) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");

  test::test_data_dir();
  test::clear_data_dir();
  // The tiny model stands in for both speech models through symlinks at their expected paths.
  std::filesystem::create_symlink(tiny, *model::path(model::THAI_MODEL));
  std::filesystem::create_symlink(tiny, *model::path(model::ENGLISH_MODEL));
  std::filesystem::create_symlink(vad, store::models_dir() / model::VAD_FILE);
  store::Settings settings;
  settings.language = "en";  // the tiny model knows English speech far better than Thai
  settings.keepAudio = true;
  ASSERT_TRUE(store::save_settings(settings));

  auto app = std::make_shared<test::RecordingAppHandle>();
  app->add_windows();
  AppState state;
  auto started = session::start_session(app, state, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->meetingId;
  auto status = [&] { return session::get_live(state).recording->status; };
  // Loading the models may take up to 60 s, after which the session must settle on listening.
  ASSERT_TRUE(eventually([&] { return status().state != "loading"; }, 60000));
  ASSERT_EQ(status().state, "listening") << status().message;

  auto sentence = transcribe::read_wav(sentence_path);
  ASSERT_TRUE(sentence);
  // One second of leading silence (16000 samples), then the sentence scaled to 16-bit with
  // clamping (0.5 gives 16383), then two seconds of trailing silence.
  std::vector<int16_t> pcm(16000, 0);
  for (float sample : sentence->samples) pcm.push_back(static_cast<int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767));
  pcm.resize(pcm.size() + 2 * 16000, 0);
  // Opening a FIFO for writing blocks until a reader has it open, here the private server's pipe
  // source.
  int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto* bytes = reinterpret_cast<const char*>(pcm.data());
  // pcm.size() * 2 is the byte count of the 16-bit samples; partial writes resume with the rest.
  for (size_t left = pcm.size() * 2; left > 0;) {
    ssize_t written = ::write(fd, bytes, left);
    ASSERT_GT(written, 0);
    bytes += written;
    left -= static_cast<size_t>(written);
  }
  ::close(fd);
  // A transcript event means the speech reached the decoder; on a time-out, the status message
  // tells why.
  ASSERT_TRUE(eventually([&] { return !app->named("transcript").empty(); }, 60000)) << status().message;

  EXPECT_EQ(session::stop_session(app, state), id);
  // Refine runs after the stop and gets up to two minutes.
  ASSERT_TRUE(eventually([&] { return !app->named("refine-done").empty(); }, 120000));
  Json document = store::get_meeting(id).value().value();
  EXPECT_EQ(document["status"], "ended");
  EXPECT_FALSE(document["entries"].empty());
  // Both tracks are kept after refine: the microphone's with all that was said, the speaker output's
  // with the silence of the null sink.
  auto mic = transcribe::read_wav(store::audio_path(id, "mic", true));
  auto others = transcribe::read_wav(store::audio_path(id, "others", true));
  ASSERT_TRUE(mic && others);
  // The kept mic track must be longer than the sentence, because the three seconds of added
  // silence were recorded too.
  EXPECT_GT(mic->samples.size(), sentence->samples.size());
  EXPECT_GT(others->samples.size(), 0u);
}

}  // namespace
}  // namespace duvuzav
