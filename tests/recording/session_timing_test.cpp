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
  EXPECT_TRUE(session::after_meeting_idle(std::chrono::seconds(30)));
  EXPECT_TRUE(test::eventually([] { return !cloud::sync_pending(); }));
  cloud::set_sync_run({});
  cloud::set_sync_wait({});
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

}  // namespace
}  // namespace duvuzav
