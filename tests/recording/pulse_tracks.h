// Both tracks of a capture through a private sound server, and how a test finds a sound in them and
// tells how far from the time it was made it lies.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <format>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recording/audio.h"
#include "recording/services.h"

namespace duvuzav::test {

// The position of `pattern` in `samples`, matched within `tolerance`.
inline std::optional<size_t> find_pattern(const std::vector<float>& samples, const std::vector<float>& pattern,
                                   float tolerance) {
  if (samples.size() < pattern.size()) return std::nullopt;
  for (size_t at = 0; at + pattern.size() <= samples.size(); ++at) {
    size_t i = 0;
    while (i < pattern.size() && std::abs(samples[at + i] - pattern[i]) <= tolerance) ++i;
    if (i == pattern.size()) return at;
  }
  return std::nullopt;
}

// A recognisable signal: a ramp of distinct 16-bit values that never repeats within its length.
inline std::vector<int16_t> ramp(size_t length, int start) {
  std::vector<int16_t> values(length);
  for (size_t i = 0; i < length; ++i) values[i] = static_cast<int16_t>(start + static_cast<int>(i % 20000));
  return values;
}

inline std::vector<float> as_floats(const std::vector<int16_t>& values) {
  std::vector<float> out;
  for (int16_t value : values) out.push_back(static_cast<float>(value) / 32768.0f);
  return out;
}

// Where a sound starts in a track, in seconds from the track's start. The first milliseconds of a sound
// can be lost to a monitor, and a busy machine can lose a stretch inside it (the track holds silence in
// its place, so what follows keeps its time): the first of several short pieces from its middle that is
// found is counted back to the sound's start. Looked for within two seconds of `near` when given (the
// same sound can be made more than once in a long capture).
struct Found {
  double start = 0;
  size_t by = 0;  // the sample of the sound that the piece found begins with
};

inline std::optional<Found> find_sound(const std::vector<float>& track, uint32_t rate, const std::vector<int16_t>& sound,
                                std::optional<double> near = std::nullopt) {
  size_t first = 0, last = track.size();
  if (near) {
    first = static_cast<size_t>(std::max(0.0, *near - 2.0) * rate);
    last = std::min(track.size(), static_cast<size_t>((*near + 2.0) * rate) + sound.size());
    if (first >= last) return std::nullopt;
  }
  const std::vector<float> window(track.begin() + static_cast<std::ptrdiff_t>(first),
                                  track.begin() + static_cast<std::ptrdiff_t>(last));
  auto expected = as_floats(sound);
  const size_t skip = expected.size() / 5, piece = expected.size() / 15;
  for (size_t from = skip; from + piece <= expected.size() - skip; from += piece) {
    auto found = find_pattern(window, std::vector<float>(expected.begin() + from, expected.begin() + from + piece), 0.0f);
    if (found && first + *found >= from) return Found{static_cast<double>(first + *found - from) / rate, from};
  }
  return std::nullopt;
}

// Both tracks captured through a private sound server set up as the test services set theirs up: a
// player into the speaker, connected from the start and playing nothing until a sound is written to it,
// and a microphone that gives nothing but what is spoken into its pipe. Times are seconds after `began`,
// the start of the capture. A sound counts as made when it was, so that a test thread woken late does not
// pass for a sound misplaced: the microphone's as its writes returned, the speaker's between the request
// that began it and the answer.
struct BothTracks {
  using Clock = std::chrono::steady_clock;
  test::TempDir dir;
  std::unique_ptr<test::PrivatePulse> server = test::PrivatePulse::start_like_services(dir / "mic.fifo");
  Clock::time_point began = Clock::now();
  std::shared_ptr<audio::Source> mic = audio::Source::create("me"), speaker = audio::Source::create("others");
  std::optional<audio::Started> started;
  std::unique_ptr<test::Player> player;
  int microphone = -1;
  struct Made {
    double speaker_from = 0, speaker_to = 0;  // the player began it in between
    test::Spoken mic;
  };
  std::vector<Made> made;  // one for each sound()
  // What stop() found: both tracks, and when the stop was asked and when it returned.
  std::vector<float> mic_track, speaker_track;
  double stopping = 0, stopped = 0;
  std::string seen;

  ~BothTracks() {
    if (microphone >= 0) ::close(microphone);
  }
  Clock::time_point at(double seconds) const {
    return began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  double since_began(Clock::time_point moment) const { return std::chrono::duration<double>(moment - began).count(); }
  // Starts the capture, then the player and the microphone (call once the server is there).
  void start() {
    began = Clock::now();  // the capture's clock starts as it is asked to start
    auto capture = audio::start(mic, speaker);
    ASSERT_TRUE(capture) << capture.error().full();
    ASSERT_TRUE(capture->warnings.empty());
    started.emplace(std::move(*capture));
    player = test::Player::start(48000, 2);
    ASSERT_TRUE(player) << "the player could not connect";
    microphone = ::open((dir / "mic.fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(microphone, 0);
  }
  // At `seconds`: `into_speaker` played (mono, given to both channels) and `into_mic` spoken.
  void sound(double seconds, const std::vector<int16_t>& into_mic, const std::vector<int16_t>& into_speaker) {
    std::vector<int16_t> stereo;
    for (int16_t value : into_speaker) stereo.insert(stereo.end(), 2, value);
    auto played = player->play(stereo, at(seconds));
    ASSERT_TRUE(played);
    auto spoken = test::speak_paced(microphone, into_mic, at(seconds));
    ASSERT_TRUE(spoken);
    made.push_back({since_began(played->asked), since_began(played->answered), std::move(*spoken)});
  }
  // Where sound `index` lies in both tracks against when it was made: how far outside that time each
  // track has it (none: not found).
  std::pair<std::optional<double>, std::optional<double>> off(size_t index, const std::vector<int16_t>& into_mic,
                                                              const std::vector<int16_t>& into_speaker, bool near) {
    const Made& sound = made.at(index);
    const double mic_made = since_began(sound.mic.start_as_made(0).first);
    auto in_mic = find_sound(mic_track, 16000, into_mic, near ? std::optional(mic_made) : std::nullopt);
    auto in_speaker =
        find_sound(speaker_track, 48000, into_speaker, near ? std::optional(sound.speaker_from) : std::nullopt);
    std::optional<double> mic_off, speaker_off;
    // How far outside the time it was made in.
    auto outside = [](double at, double from, double to) { return at - std::clamp(at, from, to); };
    if (in_mic) {
      const auto [from, to] = sound.mic.start_as_made(in_mic->by);
      mic_off = outside(in_mic->start, since_began(from), since_began(to));
    }
    if (in_speaker) speaker_off = outside(in_speaker->start, sound.speaker_from, sound.speaker_to);
    seen += std::format(" sound made at {:.3f} s: mic {:+.3f} s, speaker {:+.3f} s;", mic_made, mic_off.value_or(-1),
                        speaker_off.value_or(-1));
    return {mic_off, speaker_off};
  }
  // Stops the capture at `seconds` and takes both tracks.
  void stop(double seconds) {
    std::this_thread::sleep_until(at(seconds));
    stopping = since_began(Clock::now());
    started->capture.stop();
    stopped = since_began(Clock::now());
    mic_track = mic->take();
    speaker_track = speaker->take();
    seen = std::format("tracks of {:.3f} s (mic) and {:.3f} s (speaker), stopped from {:.3f} s to {:.3f} s;",
                       mic_track.size() / 16000.0, speaker_track.size() / 48000.0, stopping, stopped);
  }
  // Both tracks end where the capture stopped: the stop closes them between its call and its return.
  void expect_tracks_end_at_the_stop() const {
    constexpr double kTolerance = 0.05;
    const double mic_length = mic_track.size() / 16000.0, speaker_length = speaker_track.size() / 48000.0;
    for (double length : {mic_length, speaker_length}) {
      EXPECT_GE(length, stopping - kTolerance) << seen;
      EXPECT_LE(length, stopped + kTolerance) << seen;
    }
    EXPECT_NEAR(mic_length, speaker_length, kTolerance) << seen;
  }
};

}  // namespace duvuzav::test
