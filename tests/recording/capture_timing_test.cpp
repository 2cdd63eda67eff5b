// Where sounds lie in both tracks of a capture through a private sound server, against when they were
// made: through a server that stands still, a microphone that falls behind and catches up, and an
// output that goes quiet before the stop.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <format>
#include <functional>
#include <thread>
#include <vector>

#include "recording/pulse_tracks.h"
#include "recording/services.h"

namespace duvuzav {
namespace {

using test::BothTracks;
using test::ramp;

TEST(AudioCapturePulse, ASoundLiesAtTheTimeItWasMadeInBothTracks) {
  BothTracks capture;
  if (!capture.server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
  ASSERT_NO_FATAL_FAILURE(capture.start());

  // Both devices are idle at the start and in between.
  struct Sound {
    double at;  // seconds after the capture began
    std::vector<int16_t> mic, speaker;
  };
  const std::vector<Sound> sounds = {{2.5, ramp(4800, -12000), ramp(14400, -16000)},
                                     {5.0, ramp(4800, 3000), ramp(14400, 1000)}};
  for (const Sound& sound : sounds) ASSERT_NO_FATAL_FAILURE(capture.sound(sound.at, sound.mic, sound.speaker));
  capture.stop(6.5);

  for (size_t i = 0; i < sounds.size(); ++i) {
    auto [mic_off, speaker_off] = capture.off(i, sounds[i].mic, sounds[i].speaker, false);
    ASSERT_TRUE(mic_off && speaker_off) << capture.seen;
    EXPECT_NEAR(*mic_off, 0, 0.1) << capture.seen;
    EXPECT_NEAR(*speaker_off, 0, 0.1) << capture.seen;
  }
  RecordProperty("placement", capture.seen);
  capture.expect_tracks_end_at_the_stop();
}

// A sound server that stands still now and then (SIGSTOP, as a machine too busy to run it would) hands
// on what it held at once when it goes on: nothing of it is pushed later, and the tracks stay as long
// as the time that passed.
TEST(AudioCapturePulse, SoundsKeepTheirTimesThroughAServerThatStandsStillAgainAndAgain) {
  BothTracks capture;
  if (!capture.server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
  ASSERT_NO_FATAL_FAILURE(capture.start());

  // Every 12 s a sound in both tracks, and 4 s after it the server stands still for 0.3, 1 or 3 s.
  constexpr int kRounds = 12;
  const double pauses[] = {0.3, 1.0, 3.0};
  const auto mic_sound = ramp(4800, -20000), speaker_sound = ramp(9600, 5000);
  for (int round = 0; round < kRounds; ++round) {
    const double at = 3.0 + 12.0 * round;
    ASSERT_NO_FATAL_FAILURE(capture.sound(at, mic_sound, speaker_sound));
    std::this_thread::sleep_until(capture.at(at + 4.0));
    ::kill(capture.server->pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::duration<double>(pauses[round % 3]));
    ::kill(capture.server->pid(), SIGCONT);
  }
  capture.stop(3.0 + 12.0 * kRounds);

  bool placed = true;
  for (size_t round = 0; round < kRounds; ++round) {
    auto [mic_off, speaker_off] = capture.off(round, mic_sound, speaker_sound, true);
    placed = placed && mic_off && speaker_off && std::abs(*mic_off) <= 0.05 && std::abs(*speaker_off) <= 0.05;
  }
  RecordProperty("placement", capture.seen);
  EXPECT_TRUE(placed) << capture.seen;
  capture.expect_tracks_end_at_the_stop();
}

// A microphone whose samples now and then come late and then all at once (a pipe whose writer falls
// behind, as a network or wireless source does): the time it seemed to give nothing was no pause, and
// what it gave after it keeps its time, to the end.
TEST(AudioCapturePulse, SoundsKeepTheirTimesThroughAMicrophoneThatFallsBehindAndCatchesUp) {
  BothTracks capture;
  if (!capture.server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
  ASSERT_NO_FATAL_FAILURE(capture.start());

  // A minute of a microphone that always gives something: quiet, and every 4 s a sound; 1.5 s after
  // each sound its writer falls 100 ms behind.
  constexpr int kRounds = 16, kRate = 16000;
  const auto sound = ramp(4800, -20000);
  std::vector<int16_t> stream(static_cast<size_t>(kRate) * (4 * kRounds + 1), 0);
  std::vector<test::Behind> behind;
  auto offset = [&](int round) { return static_cast<size_t>(kRate) * (2 + 4 * round); };
  for (int round = 0; round < kRounds; ++round) {
    std::ranges::copy(sound, stream.begin() + static_cast<std::ptrdiff_t>(offset(round)));
    behind.push_back({std::chrono::milliseconds(3500 + 4000 * round), std::chrono::milliseconds(100)});
  }
  const auto start = capture.at(1.0);
  const auto spoken = test::speak_paced(capture.microphone, stream, start, behind);
  ASSERT_TRUE(spoken);
  capture.stop(capture.since_began(std::chrono::steady_clock::now()) + 0.5);

  // Each sound against when it was made: the stream's start as its pieces were read, and the sound's
  // place in the stream.
  bool placed = true;
  for (int round = 0; round < kRounds; ++round) {
    const double within = static_cast<double>(offset(round)) / kRate;
    const auto found = test::find_sound(capture.mic_track, kRate, sound, capture.since_began(start) + within);
    std::optional<double> off;
    if (found) {
      const auto [from, to] = spoken->start_as_made(offset(round) + found->by);
      const double made_from = capture.since_began(from) + within, made_to = capture.since_began(to) + within;
      off = found->start - std::clamp(found->start, made_from, made_to);
      capture.seen += std::format(" sound {} made at {:.3f} s: mic {:+.3f} s;", round, made_from, *off);
    } else {
      capture.seen += std::format(" sound {} not found;", round);
    }
    placed = placed && off && std::abs(*off) <= 0.05;
  }
  RecordProperty("placement", capture.seen);
  EXPECT_TRUE(placed) << capture.seen;
  capture.expect_tracks_end_at_the_stop();
}

// Both tracks end at the stop whatever the output did for the seconds before it: quiet after its last
// sound, or its sink suspended.
TEST(AudioCapturePulse, BothTracksEndAtTheStopSecondsAfterTheLastSoundPlayed) {
  struct Case {
    const char* name;
    std::function<void(BothTracks&)> after_the_sound;
  } cases[] = {
      {"the output quiet", [](BothTracks&) {}},
      {"its player gone", [](BothTracks& capture) { capture.player.reset(); }},
      {"its sink suspended",
       [](BothTracks&) {
         auto suspend = test::Child::start({"pactl", "suspend-sink", "speaker", "1"});
         ASSERT_TRUE(suspend && suspend->wait(5000) == 0) << "the sink could not be suspended";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BothTracks capture;
    if (!capture.server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
    ASSERT_NO_FATAL_FAILURE(capture.start());
    const auto mic_sound = ramp(4800, 2000), speaker_sound = ramp(14400, -7000);
    ASSERT_NO_FATAL_FAILURE(capture.sound(2.5, mic_sound, speaker_sound));
    std::this_thread::sleep_until(capture.at(3.5));
    ASSERT_NO_FATAL_FAILURE(c.after_the_sound(capture));
    capture.stop(8.0);
    auto [mic_off, speaker_off] = capture.off(0, mic_sound, speaker_sound, false);
    ASSERT_TRUE(mic_off && speaker_off) << capture.seen;
    EXPECT_NEAR(*mic_off, 0, 0.05) << capture.seen;
    EXPECT_NEAR(*speaker_off, 0, 0.05) << capture.seen;
    RecordProperty(std::format("ends, {}", c.name), capture.seen);
    capture.expect_tracks_end_at_the_stop();
  }
}

}  // namespace
}  // namespace duvuzav
