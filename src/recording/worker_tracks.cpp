#include "recording/worker_tracks.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/log.h"
#include "core/number.h"
#include "core/thread.h"

namespace duvuzav::session {
namespace {

// The samples of the buffer past the first `taken` (all of them when the buffer is shorter).
void append_new(std::vector<float>& pending, uint64_t& taken, const std::vector<float>& buffer) {
  size_t from = static_cast<size_t>(std::min<uint64_t>(taken, buffer.size()));
  pending.insert(pending.end(), buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end());
  taken = buffer.size();
}

uint64_t floor_u64(double value) { return saturating_cast<uint64_t>(std::floor(value)); }

}  // namespace

std::optional<WavWriter> WavWriter::open(const std::filesystem::path& path, uint32_t rate) {
  auto file = transcribe::WavFile::create(path);
  if (!file) return std::nullopt;
  return WavWriter(std::move(*file), std::max<uint32_t>(rate, 1));
}

void WavWriter::write(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  const double r = static_cast<double>(rate_) / 16000.0;
  std::vector<int16_t> out;
  uint64_t lo = 0;
  for (;;) {
    lo = floor_u64(static_cast<double>(written_) * r);
    uint64_t hi = floor_u64(static_cast<double>(written_ + 1) * r);
    if (hi <= lo) hi = lo + 1;
    if (hi > base_ + pending_.size() || lo < base_) break;
    float sum = 0;
    for (uint64_t k = lo; k < hi; ++k) sum += pending_[static_cast<size_t>(k - base_)];
    out.push_back(transcribe::pcm16(sum / static_cast<float>(hi - lo)));
    ++written_;
  }
  if (!out.empty()) (void)file_.write(out);
  size_t drop = static_cast<size_t>(std::min<uint64_t>(lo > base_ ? lo - base_ : 0, pending_.size()));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
  base_ += drop;
}

void WavWriter::refresh() { (void)file_.refresh_header(); }

void WavWriter::finish() {
  (void)file_.finish();
  log("[audio] saved {}", file_.path().string());
}

std::unique_ptr<TrackRecorder> TrackRecorder::start(const Tracks& tracks, const TrackPaths& paths, TrackPace pace) {
  std::unique_ptr<TrackRecorder> recorder(new TrackRecorder(pace));
  const std::filesystem::path* path[2] = {&paths.first, &paths.second};
  for (size_t i = 0; i < 2; ++i) {
    recorder->tracks_[i].source = tracks[i];
    recorder->tracks_[i].writer = WavWriter::open(*path[i], tracks[i]->rate.load());
  }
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
  while (!wake_.wait_for(guard, pace_.period, [this] { return stopping_; })) {
    guard.unlock();
    write_new();
    if (auto now = std::chrono::steady_clock::now(); now - refreshed >= pace_.refresh) {
      for (auto& track : tracks_)
        if (track.writer) track.writer->refresh();
      refreshed = now;
    }
    guard.lock();
  }
}

void TrackRecorder::write_new() {
  for (auto& track : tracks_) {
    if (!track.writer) continue;
    track.fresh.clear();
    {
      std::lock_guard guard(track.source->lock);
      // What the worker handed over comes first: it left the buffer before what is in it now.
      std::swap(track.fresh, track.kept);
      append_new(track.fresh, track.taken, track.source->buf);
    }
    track.writer->write(track.fresh);
  }
}

void TrackRecorder::finish() {
  std::lock_guard finishing(finish_lock_);
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  write_new();
  for (auto& track : tracks_)
    if (track.writer) track.writer->finish();
}

void Envelope::take(const std::vector<float>& buffer, uint32_t rate) {
  append_new(pending, taken, buffer);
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
  if (drop == 0 || drop < levels.size() - drop) return;
  levels.erase(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(drop));
  first += drop;
}

}  // namespace duvuzav::session
