/*
 * Writes each capture track to a 16 kHz WAV file on a thread of its own and meters each track in
 * 20 ms windows for the worker. `start` opens the writers and spawns the thread, which each period
 * copies new samples under the source's lock and then resamples and writes them outside it.
 * `finish` stops and joins the thread, runs a last pass on the calling thread and closes the
 * files. The destructor calls it, so the thread, which holds a raw pointer, never outlives the
 * recorder.
 */
#include "recording/worker_tracks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/log.h"
#include "core/number.h"
#include "core/thread.h"

namespace duvuzav::session {
namespace {

// The samples of the buffer past the first `taken` (all of them when the buffer is shorter).
void append_new(std::vector<float>& pending, uint64_t& taken, const std::vector<float>& buffer) {
  // A buffer shorter than `taken` is copied whole. E.g. with taken 10 and 15 samples, the last 5
  // are appended and taken becomes 15.
  size_t from = static_cast<size_t>(std::min<uint64_t>(taken, buffer.size()));
  pending.insert(pending.end(), buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end());
  taken = buffer.size();
}

uint64_t floor_u64(double value) { return saturating_cast<uint64_t>(std::floor(value)); }

}  // namespace

Result<WavWriter> WavWriter::open(const std::filesystem::path& path, uint32_t rate) {
  auto file = TRY(transcribe::WavFile::create(path));
  return WavWriter(std::move(file), std::max<uint32_t>(rate, 1));
}

Result<void> WavWriter::write(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  // At 48 kHz r is 3, so output n averages samples 3n..3n+2. At 8 kHz r is 0.5 and hi is raised to
  // lo + 1, so each sample feeds two outputs.
  const double r = static_cast<double>(rate_) / 16000.0;
  std::vector<int16_t> out;
  uint64_t lo = 0;
  for (;;) {
    lo = floor_u64(static_cast<double>(written_) * r);
    uint64_t hi = floor_u64(static_cast<double>(written_ + 1) * r);
    if (hi <= lo) hi = lo + 1;
    // Stops at the first output whose samples have not all arrived; lo is then that output's first
    // sample.
    if (hi > base_ + pending_.size() || lo < base_) break;
    float sum = 0;
    for (uint64_t k = lo; k < hi; ++k) sum += pending_[static_cast<size_t>(k - base_)];
    out.push_back(transcribe::pcm16(sum / static_cast<float>(hi - lo)));
    ++written_;
  }
  // Only what lies before lo goes, because the unfinished next output still needs the rest.
  size_t drop = static_cast<size_t>(std::min<uint64_t>(lo > base_ ? lo - base_ : 0, pending_.size()));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
  base_ += drop;
  if (out.empty()) return {};
  return file_.write(out);
}

Result<void> WavWriter::refresh() { return file_.refresh_header(); }

Result<void> WavWriter::finish() { return file_.finish(); }

std::unique_ptr<TrackRecorder> TrackRecorder::start(const Tracks& tracks, const TrackPaths& paths, TrackPace pace) {
  std::unique_ptr<TrackRecorder> recorder(new TrackRecorder(pace));
  const std::filesystem::path* path[2] = {&paths.first, &paths.second};
  for (size_t i = 0; i < 2; ++i) {
    recorder->tracks_[i].source = tracks[i];
    auto writer = WavWriter::open(*path[i], tracks[i]->rate.load());
    // A track without a writer is skipped by every later pass and counts as failing. told_ is
    // shared with `note`, so one failure is logged per recording.
    if (writer) {
      recorder->tracks_[i].writer.emplace(std::move(*writer));
    } else if (!std::exchange(recorder->told_, true)) {
      log("[audio] cannot write {}: {}; this track is not recorded", path[i]->string(), writer.error().message());
    }
  }
  recorder->update_failing();
  recorder->thread_ = spawn("tracks", [self = recorder.get()] { self->run(); });
  return recorder;
}

TrackRecorder::~TrackRecorder() { finish(); }

void TrackRecorder::hand_over(int track, const std::vector<float>& buffer) {
  Track& t = tracks_[static_cast<size_t>(track)];
  if (t.writer) append_new(t.kept, t.taken, buffer);
}

void TrackRecorder::set_taken(int track, size_t count) { tracks_[static_cast<size_t>(track)].taken = count; }

void TrackRecorder::run() {
  auto refreshed = std::chrono::steady_clock::now();
  std::unique_lock guard(lock_);
  // The predicate ends the loop only once stopping_ is set, and each timeout runs one pass. The
  // lock is released during the pass so `finish` is not kept waiting.
  while (!wake_.wait_for(guard, pace_.period, [this] { return stopping_; })) {
    guard.unlock();
    write_new();
    if (auto now = std::chrono::steady_clock::now(); now - refreshed >= pace_.refresh) {
      refresh();
      refreshed = now;
    }
    update_failing();
    guard.lock();
  }
}

void TrackRecorder::write_new() {
  for (auto& track : tracks_) {
    if (!track.writer) continue;
    // Cleared before the swap, so `kept` comes back empty while both vectors keep their capacity.
    track.fresh.clear();
    {
      std::lock_guard guard(track.source->lock);
      // What the worker handed over comes first: it left the buffer before what is in it now.
      std::swap(track.fresh, track.kept);
      append_new(track.fresh, track.taken, track.source->buf);
    }
    // Resampling and the disk write run after the source lock is released.
    note(track, track.writer->write(track.fresh));
  }
}

void TrackRecorder::refresh() {
  for (auto& track : tracks_)
    if (track.writer) note(track, track.writer->refresh());
}

void TrackRecorder::note(Track& track, const Result<void>& outcome) {
  const transcribe::WavFile& file = track.writer->file();
  if (!outcome && !std::exchange(told_, true))
    log("[audio] cannot write {}: {}; its audio is kept until the disk takes it again", file.path().string(),
        outcome.error().message());
  if (file.silenced_bytes() > 0 && !std::exchange(track.told_silenced, true))
    log("[audio] {}: more than {} minutes could not be written; the rest becomes silence until the disk takes it again",
        file.path().string(), transcribe::WavFile::DEFAULT_BACKLOG_BYTES / (transcribe::WAV_RATE * 2 * 60));
}

void TrackRecorder::update_failing() {
  bool failing = false;
  for (const auto& track : tracks_) failing = failing || !track.writer || track.writer->file().failing();
  failing_ = failing;
}

void TrackRecorder::finish() {
  // Held through the whole finish, so a second caller waits until the files are closed and then
  // sees finished_.
  std::lock_guard finishing(finish_lock_);
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Runs after the join, so this pass cannot race the thread over `fresh`; it takes what arrived
  // since the thread's last pass.
  write_new();
  for (auto& track : tracks_) {
    if (!track.writer) continue;
    note(track, track.writer->finish());
    const transcribe::WavFile& file = track.writer->file();
    if (file.waiting_bytes() > 0)
      log("[audio] {}: the last {:.1f} s could not be written", file.path().string(),
          static_cast<double>(file.waiting_bytes()) / (transcribe::WAV_RATE * 2));
    log("[audio] saved {}", file.path().string());
  }
  update_failing();
}

void Envelope::take(const std::vector<float>& buffer, uint32_t rate) {
  append_new(pending, taken, buffer);
  // A window is rate / 50 samples, 960 at 48 kHz, and never fewer than one. An incomplete last
  // window waits in pending for the next call.
  const size_t window = std::max<size_t>(rate / 50, 1);
  size_t used = 0;
  while (used + window <= pending.size()) {
    float sum = 0;
    for (size_t i = used; i < used + window; ++i) sum += pending[i] * pending[i];
    levels.push_back(std::sqrt(sum / static_cast<float>(window)));
    used += window;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
}

void Envelope::forget_before(uint64_t window) {
  if (window <= first) return;
  const size_t drop = static_cast<size_t>(std::min<uint64_t>(window - first, levels.size()));
  // E.g. with first 0 and 100 levels, window 40 keeps them all (40 < 60), while window 50 drops 50
  // and sets first to 50.
  if (drop == 0 || drop < levels.size() - drop) return;
  levels.erase(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(drop));
  first += drop;
}

}  // namespace duvuzav::session
