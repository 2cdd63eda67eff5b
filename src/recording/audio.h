// Capture of the two tracks of a recording: the default microphone and what the computer plays on its
// default output (loopback). Each track is a Source: mono float samples at the device's own rate,
// appended by the audio layer's callbacks and drained by the recording worker. One audio thread owns
// both streams until the capture is stopped; capture fails only when neither device can be used.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/audio.h"

namespace duvuzav::audio {

// Where a track stands on the recording's clock. A sound captured t seconds after the capture began
// lies t seconds into its track, also when the device captured nothing for a while before it (the
// monitor of a sink that sleeps until something plays, a microphone that gives nothing, a hole in a
// stream): that time is silence in the track. Only a stream that keeps time moves the clock; the
// samples of one that does not simply follow each other.
struct TrackClock {
  std::optional<platform::SteadyTime> origin;  // when the capture began
  std::uint64_t length = 0;  // samples in the track so far, silence included
  bool keeps_time = false;   // the stream has reported a time
  bool closed = false;       // its end is set: a later close leaves it where it is
};

struct Source {
  explicit Source(std::string name) : name(std::move(name)) {}
  // A shared source with an empty buffer and rate 48000.
  static std::shared_ptr<Source> create(std::string name) { return std::make_shared<Source>(std::move(name)); }

  // Takes every buffered sample out, leaving the buffer empty.
  std::vector<float> take();
  // `lost`, read under the lock.
  std::string lost_warning();

  const std::string name;  // the speaker label of the track
  std::mutex lock;         // guards buf, clock and lost
  std::vector<float> buf;  // mono samples, nominally -1..1
  TrackClock clock;
  // Set once its device's stream has ended while the capture ran (the device removed, the sound server
  // gone): the warning that says the device is missing. The track is silence from then on.
  std::string lost;
  // Set to the device's rate before its stream starts (also when the opening then fails).
  std::atomic<std::uint32_t> rate{48000};
};

// The data callback's work for one block of interleaved samples: one lock, one reservation, one pass.
// Each frame of `channels` samples becomes one mono sample (their sum divided by `channels`, also for
// a shorter last frame). Sample is std::int16_t, std::int32_t, std::uint16_t or float.
template <class Sample>
void append_block(Source& source, std::span<const std::byte> block, unsigned channels);

// The whole data callback: samples are appended where they were captured, with silence before them for
// the time their device captured nothing; a hole becomes silence of its length; an idle report brings
// the track up to its time with silence. Samples whose time the track has passed already follow on:
// the layer's times never part samples of one run, and samples are never taken back.
template <class Sample>
void take_block(Source& source, const platform::InputBlock& block, unsigned channels);

// Fills the track with silence up to `end` on the clock, when its stream keeps time: nothing more
// will come after that (the stream is closed). Only the first close counts.
void close_track(Source& source, platform::SteadyTime end);

namespace detail {
struct StopChannel;
}

// The running capture. stop() closes the stop channel and waits for the audio thread, which closes
// both streams; a second stop() does nothing. Destroying a Capture without stop() closes the channel
// and lets the thread end on its own, without waiting for it.
class Capture {
 public:
  Capture() = default;
  Capture(std::shared_ptr<detail::StopChannel> stop, std::thread thread);
  Capture(Capture&& other) noexcept = default;
  Capture& operator=(Capture&& other) noexcept;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture();

  void stop();

 private:
  void release();
  std::shared_ptr<detail::StopChannel> stop_;
  std::thread thread_;
};

struct Started {
  Capture capture;
  std::vector<std::string> warnings;  // one per device that could not be used
};

using HostFactory = std::function<std::unique_ptr<platform::AudioHost>()>;

// Starts capturing the microphone into `mic` and the speaker output into `speaker`. Returns once the
// audio thread has said whether at least one stream runs.
Result<Started> start(std::shared_ptr<Source> mic, std::shared_ptr<Source> speaker);
// The same on another audio layer (tests).
Result<Started> start(HostFactory host, std::shared_ptr<Source> mic, std::shared_ptr<Source> speaker);

// Opens and starts an input stream on the device that fills the source.
Result<std::unique_ptr<platform::AudioStream>> open(platform::AudioHost& host, const platform::AudioDevice& device,
                                                    const platform::StreamConfig& config,
                                                    std::shared_ptr<Source> source);

}  // namespace duvuzav::audio
