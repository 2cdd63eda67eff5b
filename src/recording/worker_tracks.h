// Per-track work of the live worker that sees every captured sample once: the 16 kHz WAV file of the
// track and its 20 ms level meter. Both copy the samples added to the track buffer since the last
// tick; `taken` counts what they have already copied from the front of the buffer, and the worker
// sets it to the buffer length after the segmenter has removed consumed samples from the front.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "speech/wav.h"

namespace duvuzav::session {

// The track written as 16-bit mono 16 kHz while it grows. Output sample n is the mean of the track
// samples floor(n·r) .. floor((n+1)·r) - 1 (at least one), r = rate / 16000.
class WavWriter {
 public:
  // None when the file cannot be created. A rate of 0 counts as 1.
  static std::optional<WavWriter> open(const std::filesystem::path& path, uint32_t rate);

  // Copies the new samples of the buffer and writes every output sample they complete.
  void take(const std::vector<float>& buffer);
  void set_taken(uint64_t count) { taken_ = count; }
  // Writes the current sizes into the header, so a file cut off by a crash stays readable.
  void refresh();
  // Final sizes, "[audio] saved <path>" on stderr, file closed. The last incomplete output sample
  // is not written. Write errors are ignored throughout: recording goes on without the file.
  void finish();

  uint64_t written() const { return written_; }

 private:
  WavWriter(transcribe::WavFile file, uint32_t rate) : file_(std::move(file)), rate_(rate) {}

  transcribe::WavFile file_;
  std::vector<float> pending_;  // track samples not yet turned into output samples
  uint64_t taken_ = 0;
  uint64_t base_ = 0;     // track index of pending_[0]
  uint64_t written_ = 0;  // output samples so far
  uint32_t rate_ = 1;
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
