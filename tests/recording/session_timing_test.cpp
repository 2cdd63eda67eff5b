// A recording on a private PulseAudio server whose speaker and microphone are both idle at the start
// and between sounds: the lines of both speakers carry the time their speech was heard, counted on
// one clock from the start of the recording.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <format>
#include <fstream>
#include <thread>

#include "cloud/sync_soon.h"
#include "recording/after_meeting.h"
#include "recording/services.h"
#include "recording/session.h"
#include "speech/model_catalog.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/settings.h"
#include "session_fakes.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A second of something loud enough to be speech for the cutter, at 16 kHz.
std::vector<int16_t> utterance() {
  std::vector<int16_t> samples(16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 20) % 2 ? -10000 : 10000;
  return samples;
}

// A data folder with a stand-in speech model, settings with the two labels, and the seams of a
// recording whose capture and loop are real: only the speech model and what follows the meeting are
// stand-ins.
session::SessionSeams set_up_recording(bool keep_audio) {
  test::test_data_dir();
  test::clear_data_dir();
  cloud::set_sync_wait([](uint64_t) {});
  cloud::set_sync_run([]() -> Result<uint64_t> { return 0; });
  const auto model = *model::path(model::THAI_MODEL);
  std::filesystem::create_directories(model.parent_path());
  std::ofstream(model) << "model";
  store::Settings settings;
  settings.meLabel = "me";
  settings.othersLabel = "others";
  settings.keepAudio = keep_audio;
  EXPECT_TRUE(store::save_settings(settings));

  session::SessionSeams seams;
  seams.worker = session::Seams::real();
  seams.worker.game_in_front = [] { return false; };
  seams.worker.open_decoder = [](const std::filesystem::path&, std::string_view,
                                 const std::filesystem::path&) -> Result<session::DecoderPtr> {
    return std::make_unique<test::SameTextDecoder>();
  };
  seams.refine = [](std::string_view, std::string_view, const std::function<void(float)>&) -> Result<bool> {
    return false;
  };
  return seams;
}

void finish_recording_after() {
  EXPECT_TRUE(session::after_meeting_idle(std::chrono::seconds(30)));
  EXPECT_TRUE(test::eventually([] { return !cloud::sync_pending(); }));
  cloud::set_sync_run({});
  cloud::set_sync_wait({});
}

TEST(SessionTiming, BothSpeakersLinesCarryTheTimeTheirSpeechWasHeard) {
  test::TempDir dir;
  auto pulse = test::PrivatePulse::start_like_services(dir / "mic.fifo");
  if (!pulse) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
  const session::SessionSeams seams = set_up_recording(false);
  auto app = std::make_shared<test::RecordingAppHandle>();
  app->add_windows();
  AppState state;
  // The recording's clock starts in between.
  const auto began = Clock::now();
  auto started = session::start_session(app, state, std::nullopt, seams);
  const auto began_by = Clock::now();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(test::eventually([&] { return session::get_live(state).recording->status.state == "listening"; }));

  // The speaker plays nothing but its utterance; the microphone gives nothing but its own.
  auto player = test::Player::start(16000, 1);
  ASSERT_TRUE(player) << "the player could not connect";
  int microphone = ::open((dir / "mic.fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(microphone, 0);
  const auto speech = utterance();
  // Each sound counts as made within the span it was made in, whatever held the test up.
  const auto mic_due = Clock::now() + std::chrono::milliseconds(1500);
  const auto spoken = test::speak_paced(microphone, speech, mic_due);
  ASSERT_TRUE(spoken);
  const auto played = player->play(speech, mic_due + std::chrono::seconds(3));
  ASSERT_TRUE(played);

  auto line_of = [&](const std::string& speaker) -> std::optional<Json> {
    for (const auto& event : app->named("transcript"))
      if (auto line = event.json(); line && (*line)["speaker"] == speaker) return line;
    return std::nullopt;
  };
  EXPECT_TRUE(test::eventually([&] { return line_of("me") && line_of("others"); }));
  ::close(microphone);
  ASSERT_TRUE(session::stop_session(app, state));
  finish_recording_after();
  ASSERT_TRUE(line_of("me") && line_of("others"));

  // A line starts where its utterance was cut: a quarter of a second before the sound, on the
  // recording's clock, which started between `began` and `began_by`.
  const int64_t mic_t = (*line_of("me"))["t"], speaker_t = (*line_of("others"))["t"];
  const auto [mic_from, mic_to] = spoken->start_as_made(0);
  const std::string seen = std::format(
      "mic line at {} ms (spoken from {} to {} ms), speaker line at {} ms (played from {} to {} ms), the clock "
      "started within {} ms",
      mic_t, ms_between(began, mic_from), ms_between(began, mic_to), speaker_t, ms_between(began, played->asked),
      ms_between(began, played->answered), ms_between(began, began_by));
  constexpr int64_t kCut = 250, kTolerance = 300;
  EXPECT_GE(mic_t, ms_between(began_by, mic_from) - kCut - kTolerance) << seen;
  EXPECT_LE(mic_t, ms_between(began, mic_to) - kCut + kTolerance) << seen;
  EXPECT_GE(speaker_t, ms_between(began_by, played->asked) - kCut - kTolerance) << seen;
  EXPECT_LE(speaker_t, ms_between(began, played->answered) - kCut + kTolerance) << seen;
  EXPECT_GE(speaker_t - mic_t, ms_between(mic_to, played->asked) - kTolerance) << seen;
  EXPECT_LE(speaker_t - mic_t, ms_between(mic_from, played->answered) + kTolerance) << seen;
}

// The stored tracks of a recording stopped seconds after the last sound played into the speaker (the
// output quiet, or its sink suspended meanwhile) both end where the capture ended.
TEST(SessionTiming, BothStoredTracksEndAtTheStopSecondsAfterTheLastSoundPlayed) {
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "the sink suspended after the sound" : "the output quiet after the sound");
    test::TempDir dir;
    auto pulse = test::PrivatePulse::start_like_services(dir / "mic.fifo");
    if (!pulse) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
    const session::SessionSeams seams = set_up_recording(true);
    auto app = std::make_shared<test::RecordingAppHandle>();
    app->add_windows();
    AppState state;
    const auto began = Clock::now();
    auto started = session::start_session(app, state, std::nullopt, seams);
    const auto began_by = Clock::now();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(test::eventually([&] { return session::get_live(state).recording->status.state == "listening"; }));
    auto player = test::Player::start(16000, 1);
    ASSERT_TRUE(player) << "the player could not connect";
    int microphone = ::open((dir / "mic.fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(microphone, 0);
    const auto speech = utterance();
    ASSERT_TRUE(test::speak_paced(microphone, speech, Clock::now() + std::chrono::milliseconds(200)));
    ASSERT_TRUE(player->play(speech, Clock::now() + std::chrono::milliseconds(500)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (suspended) {
      auto suspend = test::Child::start({"pactl", "suspend-sink", "speaker", "1"});
      ASSERT_TRUE(suspend && suspend->wait(5000) == 0) << "the sink could not be suspended";
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const auto stopping = Clock::now();
    ASSERT_TRUE(session::stop_session(app, state));
    const auto stopped = Clock::now();
    ::close(microphone);
    finish_recording_after();

    auto tracks = store::audio_files(started->meetingId);
    ASSERT_TRUE(tracks);
    const auto mic = transcribe::read_wav(tracks->first), speaker = transcribe::read_wav(tracks->second);
    ASSERT_TRUE(mic && speaker);
    // In milliseconds since the recording's clock started, which was between `began` and `began_by`.
    const auto length = [](const transcribe::WavAudio& audio) {
      return static_cast<int64_t>(audio.samples.size() * 1000 / audio.rate);
    };
    const std::string seen =
        std::format("tracks of {} ms (mic) and {} ms (speaker), the stop from {} to {} ms, the clock started within {} ms",
                    length(*mic), length(*speaker), ms_between(began_by, stopping), ms_between(began, stopped),
                    ms_between(began, began_by));
    RecordProperty(suspended ? "suspended" : "quiet", seen);
    constexpr int64_t kTolerance = 50;
    for (const auto* track : {&*mic, &*speaker}) {
      EXPECT_GE(length(*track), ms_between(began_by, stopping) - kTolerance) << seen;
      EXPECT_LE(length(*track), ms_between(began, stopped) + kTolerance) << seen;
    }
  }
}

}  // namespace
}  // namespace duvuzav
