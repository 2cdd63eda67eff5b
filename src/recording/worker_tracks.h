// What becomes of every captured sample besides the transcript: the 16 kHz WAV file of each track,
// written by a thread of its own, and the 20 ms level meter of each track that the worker keeps for
// the echo gate. Both see each sample once: the capture appends to a track's buffer, the worker's
// segmenter removes consumed samples from its front, and each keeps count (`taken`) of how much of
// the buffer it has already copied.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "recording/worker.h"
#include "speech/wav.h"

namespace duvuzav::session {

// A track written as 16-bit mono 16 kHz while it grows. Output sample n is the mean of the track
// samples floor(n·r) .. floor((n+1)·r) - 1 (at least one), r = rate / 16000.
class WavWriter {
 public:
  // Fails when the file cannot be opened. A rate of 0 counts as 1.
  static Result<WavWriter> open(const std::filesystem::path& path, uint32_t rate);

  // Appends the next track samples and writes every output sample they complete. A failed write
  // loses nothing at first: the file keeps what the disk refused and tries again (see WavFile).
  Result<void> write(std::span<const float> samples);
  // Writes the current sizes into the header, so a file cut off by a crash stays readable.
  Result<void> refresh();
  // Final sizes, file closed. The last incomplete output sample is not written.
  Result<void> finish();

  const transcribe::WavFile& file() const { return file_; }

 private:
  WavWriter(transcribe::WavFile file, uint32_t rate) : file_(std::move(file)), rate_(rate) {}

  transcribe::WavFile file_;
  std::vector<float> pending_;  // track samples not yet turned into output samples
  uint64_t base_ = 0;           // track index of pending_[0]
  uint64_t written_ = 0;        // output samples so far
  uint32_t rate_ = 1;
};

// The two track files of a recording, written by a thread of their own every `TrackPace::period`:
// what the capture adds to a buffer reaches its file in about that time, however long the worker is
// busy decoding or the model loading, so a killed process loses little audio. The writer holds a
// buffer's lock only to copy from it; resampling and file writes happen outside it.
//
// A file that cannot be written does not stop the recording. The first failure of a recording is
// logged ("[audio] cannot write ..."), and `failing` tells the worker, which shows it in the status,
// while a file is refused or could not be created at all.
class TrackRecorder {
 public:
  // Creates both files and starts writing; a track whose file cannot be created is not written.
  static std::unique_ptr<TrackRecorder> start(const Tracks& tracks, const TrackPaths& paths, TrackPace pace);
  ~TrackRecorder();
  TrackRecorder(const TrackRecorder&) = delete;
  TrackRecorder& operator=(const TrackRecorder&) = delete;

  // For the worker, under the track's buffer lock. Before samples leave the buffer's front, `hand_over`
  // keeps those the writer has not copied yet; once the front is gone, `set_taken` says how much of
  // what the buffer now holds is accounted for (samples past it are the writer's to copy).
  void hand_over(int track, const std::vector<float>& buffer);
  void set_taken(int track, size_t count);

  // Whether a track file is not being written now: its disk refuses it, or it could not be created.
  bool failing() const { return failing_.load(); }

  // Writes everything handed over or still new in the buffers and finishes the files, microphone
  // first ("[audio] saved <path>" for each). Later calls, also from another thread, do nothing (and
  // return once the files are finished).
  void finish();

 private:
  struct Track {
    std::shared_ptr<audio::Source> source;
    std::optional<WavWriter> writer;
    // Guarded by the source's lock: samples handed over by the worker, and how much of the buffer
    // has been copied (into `kept` or by the writer).
    std::vector<float> kept;
    uint64_t taken = 0;
    std::vector<float> fresh;  // the writer's own: what one pass writes
    bool told_silenced = false;
  };

  explicit TrackRecorder(TrackPace pace) : pace_(pace) {}
  void run();
  void write_new();
  void refresh();
  // Logs the first failure of the recording, and a file that starts to stand silence in for audio.
  void note(Track& track, const Result<void>& outcome);
  void update_failing();

  std::array<Track, 2> tracks_;
  TrackPace pace_;
  std::mutex lock_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::mutex finish_lock_;  // guards finished_, and the files while they are finished
  bool finished_ = false;
  bool told_ = false;  // the first failure has been logged
  std::atomic<bool> failing_{false};
  std::thread thread_;
};

// One root mean square per complete 20 ms window of the track since the recording began, less the
// windows that were let go (so a long meeting does not hold the levels of its whole length).
struct Envelope {
  std::vector<float> levels;
  uint64_t first = 0;  // the window number of levels[0]
  std::vector<float> pending;
  uint64_t taken = 0;

  void take(const std::vector<float>& buffer, uint32_t rate);
  // Lets go of the windows before `window` once they are at least as many as the ones after it, so
  // the levels are moved only now and then.
  void forget_before(uint64_t window);
};

}  // namespace duvuzav::session
