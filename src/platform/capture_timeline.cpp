#include "platform/capture_timeline.h"

#include <algorithm>
#include <utility>

namespace duvuzav::platform {

CaptureTimeline::CaptureTimeline(AudioDataCallback data, std::uint32_t bytes_per_second)
    : data_(std::move(data)), bytes_per_second_(std::max<std::uint32_t>(bytes_per_second, 1)) {}

std::chrono::nanoseconds CaptureTimeline::span_of(std::uint64_t bytes) const {
  // In two steps, so that hours of a fast stream cannot overflow.
  const std::uint64_t seconds = bytes / bytes_per_second_, rest = bytes % bytes_per_second_;
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000 / bytes_per_second_);
}

void CaptureTimeline::samples(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  held_.push_back(Held{received_, std::vector<std::byte>(bytes.begin(), bytes.end()), 0});
  received_ += bytes.size();
}

void CaptureTimeline::hole(std::size_t bytes) {
  if (bytes == 0) return;
  held_.push_back(Held{received_, {}, bytes});
  received_ += bytes;
}

void CaptureTimeline::timing(std::uint64_t written, SteadyTime newest, SteadyTime asked, SteadyTime now) {
  // Where stream byte 0 lies if everything up to the newest byte was captured without a pause.
  const SteadyTime observed = newest - span_of(written);
  const bool more = last_written_ && written > *last_written_;
  // The answer is late by its round trip at most: the run lies no earlier than this.
  const auto round_trip = std::max(now - asked, SteadyTime::duration::zero());
  const SteadyTime earliest = observed - round_trip;
  if (!origin_) {
    begin_run(observed, now, std::nullopt);
  } else if (more && idle_until_) {
    // A new run after a stretch of nothing: never inside the stretch already reported as silence.
    begin_run(observed, now, *idle_until_ - span_of(*last_written_));
    idle_until_.reset();
  } else if (!more && received_ >= written && earliest > *origin_ + RUN_TOLERANCE) {
    // Nothing new, everything the device gave is here, and its newest sample is old: the device is
    // capturing nothing. (A monitor's answers can lie a little ahead: its samples are heard later.)
    idle_until_ = std::min(newest, now) - round_trip;
    later_.reset();
  } else {
    place(observed, earliest);
  }
  last_written_ = written;
  if (!settled_ && (round_trip <= TIGHT_ANSWER || now - run_began_ >= RUN_SETTLES)) settled_ = true;
  if (settled_) hand_on(written);
  if (idle_until_ && held_.empty()) data_(InputBlock::idle(*idle_until_));
}

void CaptureTimeline::begin_run(SteadyTime observed, SteadyTime now, std::optional<SteadyTime> floor) {
  floor_ = floor;
  origin_ = floor ? std::max(observed, *floor) : observed;
  run_began_ = now;
  settled_ = false;
  later_.reset();
}

void CaptureTimeline::place(SteadyTime observed, SteadyTime earliest) {
  if (observed <= *origin_ + RUN_TOLERANCE) {
    // The run is no later than its origin.
    if (observed < *origin_) origin_ = floor_ ? std::max(observed, *floor_) : observed;
    later_.reset();
    return;
  }
  // Later, but perhaps only a late answer: it says nothing.
  if (earliest <= *origin_ + RUN_TOLERANCE) return;
  // The device paused somewhere since an earlier answer: before these samples (it went on after the
  // pause), or after them (the next answers find it idle). Until the next such answer tells which, they
  // follow on; when it finds the run still this late, what it brings lies after the pause.
  if (later_) {
    origin_ = std::min(*later_, observed);
    later_.reset();
  } else {
    later_ = observed;
  }
}

void CaptureTimeline::flush(SteadyTime now) {
  timing(received_, now, now, now);
  settled_ = true;
  hand_on(received_);
}

void CaptureTimeline::hand_on(std::uint64_t up_to) {
  while (!held_.empty() && held_.front().end() <= up_to) {
    Held block = std::move(held_.front());
    held_.pop_front();
    if (block.bytes.empty())
      data_(InputBlock::lost(block.hole));
    else
      data_(InputBlock(std::span<const std::byte>(block.bytes), time_of(block.index)));
  }
}

}  // namespace duvuzav::platform
