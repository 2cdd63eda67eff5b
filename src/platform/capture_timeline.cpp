#include "platform/capture_timeline.h"

#include <algorithm>
#include <utility>

#include "core/log.h"

namespace duvuzav::platform {

CaptureTimeline::CaptureTimeline(AudioDataCallback data, std::uint32_t bytes_per_second)
    : data_(std::move(data)), bytes_per_second_(std::max<std::uint32_t>(bytes_per_second, 1)) {}

std::chrono::nanoseconds CaptureTimeline::span_of(std::uint64_t bytes) const {
  // In two steps, so that hours of a fast stream cannot overflow.
  const std::uint64_t seconds = bytes / bytes_per_second_, rest = bytes % bytes_per_second_;
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000 / bytes_per_second_);
}

void CaptureTimeline::samples(std::span<const std::byte> bytes, SteadyTime now) {
  if (bytes.empty()) return;
  held_.push_back(Held{received_, std::vector<std::byte>(bytes.begin(), bytes.end()), 0, now});
  received_ += bytes.size();
}

void CaptureTimeline::hole(std::size_t bytes, SteadyTime now) {
  if (bytes == 0) return;
  held_.push_back(Held{received_, {}, bytes, now});
  received_ += bytes;
}

std::chrono::microseconds CaptureTimeline::sink_latency(std::uint64_t micros) {
  using std::chrono::microseconds;
  if (micros <= static_cast<std::uint64_t>(microseconds(MOST_SINK_LATENCY).count()))
    return microseconds(static_cast<microseconds::rep>(micros));
  if (!std::exchange(sink_latency_refused_, true))
    log("[audio] the output device says it plays {:.1f} s late, later than any device can: that latency is not counted",
        static_cast<double>(micros) / 1e6);
  return microseconds(0);
}

SteadyTime CaptureTimeline::came_in(std::uint64_t written, SteadyTime answered) const {
  if (written == 0) return answered;
  if (written <= handed_) return handed_received_;
  for (const Held& block : held_)
    if (block.end() >= written) return block.received;
  return answered;  // on its way: captured before the server answered
}

void CaptureTimeline::timing(const Answer& answer) {
  const std::uint64_t written = answer.written;
  const bool more = written > last_written_;
  // The answer is late by its round trip at most: the run lies no earlier than `earliest`.
  const auto round_trip = std::max(answer.answered - answer.asked, SteadyTime::duration::zero());
  // A monitor's samples are heard the sink's latency after they were mixed, but none was captured
  // after it came in.
  const SteadyTime heard = std::min(answer.newest + sink_latency(answer.sink_latency_us), came_in(written, answer.answered));
  // Where stream byte 0 lies if everything up to the newest byte was captured without a pause.
  const SteadyTime observed = heard - span_of(written);
  const SteadyTime earliest = observed - round_trip;
  // Whether the source captures at all is told by its own time: a newest sample that grows old.
  const SteadyTime idle_since = std::min(answer.newest, answer.answered) - round_trip;
  const std::optional<SteadyTime> origin_before = origin_;
  const std::uint64_t runs_before = runs_;
  if (!origin_ && !more) {
    // Nothing captured yet: no run to place.
    idle_until_ = idle_since;
  } else if (!origin_ || (more && idle_until_)) {
    // A run after a stretch of nothing lies where the answers put it, also inside that stretch: a source
    // that delivered late seemed idle, and what it catches up with came faster than real time and takes
    // the place of the silence still held back. Never before what the track holds already.
    std::optional<SteadyTime> floor = origin_;
    if (idle_reported_) floor = std::max(floor.value_or(SteadyTime::min()), *idle_reported_ - span_of(last_written_));
    begin_run(observed, floor, written);
    end_idle();
  } else if (!more && received_ >= written &&
             idle_since - span_of(written) > later_.value_or(*origin_) + RUN_TOLERANCE) {
    // Nothing new, everything the device gave is here, and its newest sample is old, also for the later
    // origin an earlier answer found: the device is capturing nothing. What it gave is all of its run.
    hand_on(written);
    idle_until_ = idle_since;
    later_.reset();
  } else {
    place(observed, earliest, more, written);
  }
  last_written_ = std::max(last_written_, written);
  // A run is placed by a prompt answer that brings more of it once it has stood still for a while. The
  // answer that begins a run cannot tell, nor those just after it: a source that catches up on a late
  // delivery hands its samples to the server piece by piece, the first as if a run began when it came,
  // the next ones faster than real time (or, on a busy machine, some at the pace they were spoken), each
  // moving the run back towards the time it seemed to capture nothing.
  if (runs_ != runs_before || (origin_before && *origin_ + CATCHING_UP < *origin_before)) moved_ = answer.answered;
  if (!settled_ && origin_ && round_trip <= TIGHT_ANSWER && more && answer.answered - moved_ >= CAUGHT_UP)
    settled_ = true;
  release(answer.answered);
  if (idle_until_) report_idle(std::min(*idle_until_, answer.answered - IDLE_SETTLES));
}

void CaptureTimeline::report_idle(SteadyTime until) {
  if (!held_.empty() || (idle_reported_ && until <= *idle_reported_)) return;
  idle_reported_ = until;
  data_(InputBlock::idle(until));
}

void CaptureTimeline::end_idle() {
  idle_until_.reset();
  idle_reported_.reset();
}

void CaptureTimeline::begin_run(SteadyTime observed, std::optional<SteadyTime> floor, std::uint64_t written) {
  ++runs_;
  floor_ = floor;
  origin_ = floor ? std::max(observed, *floor) : observed;
  agreed_ = written;
  settled_ = false;
  later_.reset();
}

void CaptureTimeline::place(SteadyTime observed, SteadyTime earliest, bool more, std::uint64_t written) {
  if (observed <= *origin_ + RUN_TOLERANCE) {
    // The run is no later than its origin.
    if (observed < *origin_) origin_ = floor_ ? std::max(observed, *floor_) : observed;
    agreed_ = std::max(agreed_, written);
    later_.reset();
    return;
  }
  // Later, but perhaps only a late answer, or nothing new yet of a device that went idle: it says nothing.
  if (earliest <= *origin_ + RUN_TOLERANCE || !more) return;
  // The device paused somewhere since the answers that agreed with the run: before the samples this
  // answer brings (it went on after the pause), or after them (the next answers find it idle). When
  // the next answer that brings more finds it still this late, what came after the agreed count lies
  // after the pause, and what came before keeps the run it belongs to.
  if (!later_) {
    later_ = observed;
    return;
  }
  const SteadyTime previous = *origin_;
  hand_on(agreed_);
  begin_run(std::min(*later_, observed), previous, written);
}

void CaptureTimeline::tick(SteadyTime now) {
  release(now);
  if (idle_until_) report_idle(std::min(*idle_until_, now - IDLE_SETTLES));
}

void CaptureTimeline::flush(SteadyTime now) {
  if (!held_.empty()) {
    timing(Answer{.written = received_, .newest = now, .asked = now, .answered = now});
    hand_on(received_);
  }
  // Nothing more comes to take the place of the silence held back.
  if (idle_until_) report_idle(*idle_until_);
}

void CaptureTimeline::release(SteadyTime now) {
  auto waited = [&] { return !held_.empty() && now - held_.front().received >= RUN_SETTLES; };
  if (!settled_ && origin_ && waited()) settled_ = true;
  // While an answer has found the run later than its origin and the next has not yet said why (a pause
  // before the samples it brought, or the device idle after them), those samples wait.
  if (settled_) hand_on(later_ ? agreed_ : last_written_);
  if (idle_until_ && waited()) {
    // Samples after a stretch of nothing that no answer has placed lie where they came in, never
    // inside that stretch.
    const Held& front = held_.front();
    const SteadyTime floor = *idle_until_ - span_of(front.index);
    begin_run(std::max(front.received - span_of(front.end()), floor), floor, front.index);
    settled_ = true;
    end_idle();
  }
  // Whatever the answers: nothing waits longer.
  while (waited()) hand_on_front();
}

void CaptureTimeline::hand_on(std::uint64_t up_to) {
  while (!held_.empty() && held_.front().end() <= up_to) hand_on_front();
}

void CaptureTimeline::hand_on_front() {
  Held block = std::move(held_.front());
  held_.pop_front();
  handed_ = block.end();
  handed_received_ = block.received;
  if (block.bytes.empty()) {
    data_(InputBlock::lost(block.hole));
    return;
  }
  // Never later than it came in, whatever placed its run.
  SteadyTime time = block.received - span_of(block.size());
  if (origin_) time = std::min(time, time_of(block.index));
  data_(InputBlock(std::span<const std::byte>(block.bytes), time));
}

}  // namespace duvuzav::platform
