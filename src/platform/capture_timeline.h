// When each sample of a record stream was captured, from what the sound server says of the stream.
//
// A device captures at its own pace; the server hands its samples on when it can: in small blocks, or
// late and all at once after the server or our own audio thread stalled. When a block arrives says
// little of when it was captured. What the server answers when asked does: how many bytes the device
// has put into the stream so far (`written`) and when the newest of them was captured. Within a run of
// capture the device's own sample count is the clock (samples lie back to back, whenever they came in);
// a stretch in which the device captured nothing (a source that sleeps, a pipe nobody writes to) shows
// as answers whose count stands still while their time moves on, and the next run starts where the
// answers place it. One thing is sure whatever the answers say: a sample was captured before it came in.
//
// The timeline holds samples until an answer covers them, then hands each block on with the capture time
// of its first frame; it reports Idle up to the time an answer shows that the device captured nothing
// after the samples already handed on, but only once that time is IDLE_SETTLES old. A source that
// delivers late (a pipe whose writer falls behind, a network or wireless source) looks idle until its
// samples come, faster than real time; they belong to the time that looked idle, and take its place
// while its silence is still held back. Not thread-safe: the stream's callbacks run on one thread.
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
  // A new run's samples are held until an answer that came back within this has placed it, or until the
  // oldest of them has waited RUN_SETTLES. Nothing waits longer, whatever the answers (or none) say.
  static constexpr std::chrono::milliseconds TIGHT_ANSWER{30};
  static constexpr std::chrono::milliseconds RUN_SETTLES{1000};
  // An answer that moves a run earlier by more than this finds it still catching up; a run that no
  // answer has moved for CAUGHT_UP has caught up.
  static constexpr std::chrono::milliseconds CATCHING_UP{5};
  static constexpr std::chrono::milliseconds CAUGHT_UP{100};
  // How long the silence of a stretch in which the device seemed to capture nothing is held back: a
  // source that catches up within this leaves no step in its track.
  static constexpr std::chrono::milliseconds IDLE_SETTLES{500};
  // No output device plays this late: a sink latency beyond it is a figure of no meaning, not counted.
  static constexpr std::chrono::seconds MOST_SINK_LATENCY{10};

  // What the server answered to a question asked at `asked`, as it came in at `answered` (steady clock).
  struct Answer {
    std::uint64_t written = 0;  // bytes the device has put into the stream so far
    SteadyTime newest{};        // when the source captured the newest of them
    // A monitor's: how long after its samples were mixed the sink plays them (they are heard then).
    std::uint64_t sink_latency_us = 0;
    SteadyTime asked{};
    SteadyTime answered{};
  };

  CaptureTimeline(AudioDataCallback data, std::uint32_t bytes_per_second);

  // The stream's next bytes of samples, in stream order, come in at `now` (copied; held until an answer
  // covers them).
  void samples(std::span<const std::byte> bytes, SteadyTime now);
  // A hole of `bytes` in the stream: the server lost them.
  void hole(std::size_t bytes, SteadyTime now);
  void timing(const Answer& answer);
  // The stream's beat, also when no answer comes: hands on what has waited long enough.
  void tick(SteadyTime now);
  // Hands on everything still held, placed as well as is known (the stream has ended).
  void flush(SteadyTime now);

  std::uint64_t received() const { return received_; }

 private:
  struct Held {
    std::uint64_t index = 0;       // stream offset of the first byte
    std::vector<std::byte> bytes;  // empty for a hole
    std::size_t hole = 0;
    SteadyTime received{};  // when it came in
    std::size_t size() const { return bytes.empty() ? hole : bytes.size(); }
    std::uint64_t end() const { return index + size(); }
  };

  std::chrono::nanoseconds span_of(std::uint64_t bytes) const;
  std::chrono::microseconds sink_latency(std::uint64_t micros);
  // When the byte before stream offset `written` came in: it was captured no later.
  SteadyTime came_in(std::uint64_t written, SteadyTime answered) const;
  // A run of capture begins where `observed` puts it, never before `floor`.
  void begin_run(SteadyTime observed, std::optional<SteadyTime> floor, std::uint64_t written);
  // An answer while the device captures: the origin it gives, and the earliest it can mean.
  void place(SteadyTime observed, SteadyTime earliest, bool more, std::uint64_t written);
  // The capture time of stream byte `index` in the current run.
  SteadyTime time_of(std::uint64_t index) const { return *origin_ + span_of(index); }
  // Hands on the held blocks that end by `up_to`, by the current run.
  void hand_on(std::uint64_t up_to);
  void hand_on_front();
  // Settles a run whose oldest sample has waited long enough, and hands on what is due.
  void release(SteadyTime now);
  // Reports the device idle up to `until`, unless samples wait to go before that.
  void report_idle(SteadyTime until);
  // A run began: the stretch of nothing before it is over.
  void end_idle();

  AudioDataCallback data_;
  std::uint32_t bytes_per_second_;
  std::deque<Held> held_;
  std::uint64_t received_ = 0;  // stream bytes received, holes included
  // The end of the blocks handed on, and when the last of them came in.
  std::uint64_t handed_ = 0;
  SteadyTime handed_received_{};
  // The current run: the time stream byte 0 would have been captured at, had the device never paused.
  std::optional<SteadyTime> origin_;
  std::optional<SteadyTime> floor_;  // the current run began no earlier than this
  std::uint64_t last_written_ = 0;   // the previous answers' count
  // The count up to which the answers agree with the current run: what a new run found later leaves to it.
  std::uint64_t agreed_ = 0;
  // The current run is placed (a tight answer that brought more of it once it had caught up, or its
  // oldest sample waited RUN_SETTLES).
  bool settled_ = false;
  std::uint64_t runs_ = 0;  // runs begun so far
  SteadyTime moved_{};      // when an answer last began the current run or moved it earlier
  // The origin given by an answer that found the run surely later than its origin.
  std::optional<SteadyTime> later_;
  // Nothing was captured after the samples handed on, up to this time (the device was idle at the
  // last answer), as far as the answers show.
  std::optional<SteadyTime> idle_until_;
  // How much of that stretch is silence in the track already: the next run starts no earlier.
  std::optional<SteadyTime> idle_reported_;
  bool sink_latency_refused_ = false;  // said once
};

}  // namespace duvuzav::platform
