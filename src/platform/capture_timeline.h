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
  // An answer is never early, but it can be late: whatever holds the server up between taking its
  // figures and stamping its answer (its own thread on a busy machine, a backlog after a stall) puts the
  // capture later than it was, by at most the time from the question to the answer. So a run lies where
  // its earliest answer puts it, and later answers move it (or find the device idle) only when they
  // would still be later by this tolerance had they been late by their whole round trip.
  static constexpr std::chrono::milliseconds RUN_TOLERANCE{40};
  // A new run's samples are held until an answer that came back within this has placed it, or for
  // RUN_SETTLES at most.
  static constexpr std::chrono::milliseconds TIGHT_ANSWER{30};
  static constexpr std::chrono::milliseconds RUN_SETTLES{1000};

  CaptureTimeline(AudioDataCallback data, std::uint32_t bytes_per_second);

  // The stream's next bytes of samples, in stream order (copied; held until an answer covers them).
  void samples(std::span<const std::byte> bytes);
  // A hole of `bytes` in the stream: the server lost them.
  void hole(std::size_t bytes);
  // The server's answer to a question asked at `asked`: `written` bytes put into the stream by the
  // device so far, the newest of them captured at `newest` (on the steady clock), answered at `now`.
  void timing(std::uint64_t written, SteadyTime newest, SteadyTime asked, SteadyTime now);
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
  // A run of capture begins where `observed` puts it, never before `floor`.
  void begin_run(SteadyTime observed, SteadyTime now, std::optional<SteadyTime> floor);
  // An answer while the device captures: the origin it gives, and the earliest it can mean.
  void place(SteadyTime observed, SteadyTime earliest);
  // The capture time of stream byte `index` in the current run.
  SteadyTime time_of(std::uint64_t index) const { return *origin_ + span_of(index); }
  void hand_on(std::uint64_t up_to);

  AudioDataCallback data_;
  std::uint32_t bytes_per_second_;
  std::deque<Held> held_;
  std::uint64_t received_ = 0;  // stream bytes received, holes included
  // The current run: the time stream byte 0 would have been captured at, had the device never paused.
  std::optional<SteadyTime> origin_;
  std::optional<SteadyTime> floor_;           // the current run began no earlier than this
  std::optional<std::uint64_t> last_written_;  // the previous answer's count
  // A new run's samples wait until it is placed (a tight answer, or RUN_SETTLES since it began).
  SteadyTime run_began_{};
  bool settled_ = false;
  // The origin given by an answer that found the run surely later than its origin.
  std::optional<SteadyTime> later_;
  // Nothing was captured after the samples handed on, up to this time (the device was idle at the
  // last answer): the next run starts no earlier.
  std::optional<SteadyTime> idle_until_;
};

}  // namespace duvuzav::platform
