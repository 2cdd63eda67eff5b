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

TEST(SessionTiming, BothSpeakersLinesCarryTheTimeTheirSpeechWasHeard) {
  test::TempDir dir;
  auto pulse = test::PrivatePulse::start_like_services(dir / "mic.fifo");
  if (!pulse) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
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
  ASSERT_TRUE(store::save_settings(settings));

  // The real capture and loop; only the speech model and what follows the meeting are stand-ins.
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
  // Each sound counts as made when the writes that made it returned: a test thread woken late makes it late.
  const auto mic_due = Clock::now() + std::chrono::milliseconds(1500);
  const auto spoken = test::speak_paced(microphone, speech, mic_due);
  ASSERT_TRUE(spoken);
  const auto mic_at = spoken->start_as_made(0);
  const auto played = player->play(speech, mic_due + std::chrono::seconds(3));
  ASSERT_TRUE(played);
  const auto speaker_at = played->asked;

  auto line_of = [&](const std::string& speaker) -> std::optional<Json> {
    for (const auto& event : app->named("transcript"))
      if (auto line = event.json(); line && (*line)["speaker"] == speaker) return line;
    return std::nullopt;
  };
  EXPECT_TRUE(test::eventually([&] { return line_of("me") && line_of("others"); }));
  ::close(microphone);
  ASSERT_TRUE(session::stop_session(app, state));
  EXPECT_TRUE(session::after_meeting_idle(std::chrono::seconds(30)));
  EXPECT_TRUE(test::eventually([] { return !cloud::sync_pending(); }));
  cloud::set_sync_run({});
  cloud::set_sync_wait({});
  ASSERT_TRUE(line_of("me") && line_of("others"));

  // A line starts where its utterance was cut: a quarter of a second before the sound.
  const int64_t mic_t = (*line_of("me"))["t"], speaker_t = (*line_of("others"))["t"];
  const int64_t mic_expected = ms_between(began, mic_at) - 250, speaker_expected = ms_between(began, speaker_at) - 250;
  const int64_t start_took = ms_between(began, began_by), play_took = ms_between(played->asked, played->answered);
  const std::string seen =
      std::format("mic line at {} ms (spoken at {} ms), speaker line at {} ms (played from {} ms, begun within {} ms); "
                  "the start took {} ms",
                  mic_t, mic_expected, speaker_t, speaker_expected, play_took, start_took);
  EXPECT_NEAR(mic_t, mic_expected - start_took / 2.0, 300 + start_took / 2.0) << seen;
  EXPECT_NEAR(speaker_t, speaker_expected + (play_took - start_took) / 2.0, 300 + (play_took + start_took) / 2.0) << seen;
  EXPECT_NEAR(speaker_t - mic_t, speaker_expected + play_took / 2.0 - mic_expected, 300 + play_took / 2.0) << seen;
}

}  // namespace
}  // namespace duvuzav
