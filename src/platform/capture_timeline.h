// When each sample of a record stream was captured, from what the sound server says of the stream.
//
// A device captures at its own pace; the server hands its samples on when it can: in small blocks, or
// late and all at once after the server or our own audio thread stalled. When a block arrives says
// little of when it was captured. What the server answers when asked does: how many bytes the device
// has put into the stream so far (`written`) and when the newest of them was captured. Within a run of
// capture the device's own sample count is the clock (samples lie back to back, whenever they came in);
// a stretch in which the device captured nothing (a source that sleeps, a pipe nobody writes to) shows
// as answers whose count stands still while their time moves on, and the next run starts where the
// answers place it.
//
// The timeline holds samples until an answer covers them, then hands each block on with the capture time
// of its first frame; it reports Idle up to the time an answer shows that the device captured nothing
// after the samples already handed on. Not thread-safe: the stream's callbacks run on one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio.h"

namespace duvuzav::platform {

class CaptureTimeline {
 public:
  // A pause in capture shorter than this, in a run the device keeps delivering, is taken as the jitter
  // of the answers; longer, and what comes after it starts a new run.
  static constexpr std::chrono::milliseconds RUN_TOLERANCE{40};

  CaptureTimeline(AudioDataCallback data, std::uint32_t bytes_per_second);

  // The stream's next bytes of samples, in stream order (copied; held until an answer covers them).
  void samples(std::span<const std::byte> bytes);
  // A hole of `bytes` in the stream: the server lost them.
  void hole(std::size_t bytes);
  // The server's answer: `written` bytes put into the stream by the device so far, the newest of them
  // captured at `newest` (on the steady clock), answered at `now`.
  void timing(std::uint64_t written, SteadyTime newest, SteadyTime now);
  // The server gave no answer: what is held is placed as if the device had just captured it.
  void no_timing(SteadyTime now);
  // Hands on everything still held, placed as well as is known (the stream is closing).
  void flush(SteadyTime now);

  std::uint64_t received() const { return received_; }
  bool holding() const { return !held_.empty(); }

 private:
  struct Held {
    std::uint64_t index = 0;       // stream offset of the first byte
    std::vector<std::byte> bytes;  // empty for a hole
    std::size_t hole = 0;
    std::uint64_t end() const { return index + (bytes.empty() ? hole : bytes.size()); }
  };

  std::chrono::nanoseconds span_of(std::uint64_t bytes) const;
  // The capture time of stream byte `index` in the current run.
  SteadyTime time_of(std::uint64_t index) const { return *origin_ + span_of(index); }
  void hand_on(std::uint64_t up_to);

  AudioDataCallback data_;
  std::uint32_t bytes_per_second_;
  std::deque<Held> held_;
  std::uint64_t received_ = 0;  // stream bytes received, holes included
  // The current run: the time stream byte 0 would have been captured at, had the device never paused.
  std::optional<SteadyTime> origin_;
  std::optional<std::uint64_t> last_written_;  // the previous answer's count
  bool behind_ = false;  // the previous answer found the run later than its origin says
  // Nothing was captured after the samples handed on, up to this time (the device was idle at the
  // last answer): the next run starts no earlier.
  std::optional<SteadyTime> idle_until_;
};

}  // namespace duvuzav::platform
