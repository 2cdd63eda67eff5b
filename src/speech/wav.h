// WAV files: the reader every recognition path uses, and the 16-bit PCM mono 16 kHz writer shared by
// the recording and the developer tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace duvuzav::transcribe {

struct WavAudio {
  std::vector<float> samples;  // mono, nominally -1..1
  uint32_t rate = 0;           // samples per second, never 0
};

// Reads a RIFF/WAVE file (16-bit integer PCM, 32-bit float, or extensible 16-bit; any channel
// count) and mixes it to mono. A header whose data chunk is empty gives no samples. A file-system
// failure comes back as the system's error.
Result<WavAudio> read_wav(const std::filesystem::path& path);
// The same on bytes already in memory.
Result<WavAudio> parse_wav(std::string_view bytes);

inline constexpr uint32_t WAV_RATE = 16000;
inline constexpr size_t WAV_HEADER_BYTES = 44;
// The largest sample byte count whose sizes still fit the header's 32-bit fields.
inline constexpr uint32_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFu - 36u - 1u;

// Float sample to 16 bits: clamped to -1..1, times 32767, truncated toward zero (NaN gives 0).
int16_t pcm16(float sample);
// The 44-byte header of a 16-bit PCM mono 16 kHz file holding `data_bytes` sample bytes.
std::string wav_header(uint32_t data_bytes);
// A whole 16-bit PCM mono 16 kHz file holding the samples.
std::string wav_bytes(std::span<const float> samples);
Result<void> write_wav(const std::filesystem::path& path, std::span<const float> samples);

// A 16-bit PCM mono 16 kHz WAV file written while it grows. The header's sizes are kept current by
// `refresh_header` (call it every few seconds), so a file cut off by a crash stays readable up to
// its last refresh; `finish` writes the final sizes and closes the file.
//
// The header only ever counts samples that are in the file. Samples the disk refuses (it is full,
// say) are kept in memory in order and written by the next write or refresh that gets through, so
// every sample lands at its own time once the disk takes them again. Past `backlog` bytes waiting,
// further samples are only counted: they reach the file as silence, which keeps the timing of all
// that follows.
class WavFile {
 public:
  // Ten minutes of audio: time to free some space once the disk has filled up.
  static constexpr size_t DEFAULT_BACKLOG_BYTES = 10 * 60 * WAV_RATE * 2;

  // Opens (creating or truncating) the file and writes a header with empty sizes; a header the disk
  // refuses waits like any sample. Fails only when the file cannot be opened. A backlog below the
  // write buffer's size counts as that size.
  static Result<WavFile> create(const std::filesystem::path& path, size_t backlog = DEFAULT_BACKLOG_BYTES);

  WavFile(WavFile&& other) noexcept;
  WavFile& operator=(WavFile&& other) noexcept;
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;
  ~WavFile();  // finishes the file when `finish` was not called

  // Appends samples (buffered); fails when a write to the file failed, the samples being kept as
  // described above. Past the size limit of the format further samples are dropped.
  Result<void> write(std::span<const int16_t> samples);
  Result<void> write(int16_t sample) { return write(std::span<const int16_t>(&sample, 1)); }
  // Writes what waits and then the sizes of what is in the file into the header.
  Result<void> refresh_header();
  // Refreshes the header and closes the file; later calls do nothing. What the disk still refuses
  // then is lost (`waiting_bytes` tells how much); the header describes what the file holds.
  Result<void> finish();

  // Sample bytes in the file and counted by its header after the next refresh (whole samples).
  uint32_t data_bytes() const;
  // Sample bytes accepted but not in the file: kept, or owed as silence.
  uint64_t waiting_bytes() const { return buffer_.size() + silence_; }
  // Whether the last write to the file failed (until one gets everything waiting through).
  bool failing() const { return failing_; }
  // Sample bytes that went to the file, or wait to, as silence in place of audio not kept.
  uint64_t silenced_bytes() const { return silenced_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  WavFile(int fd, std::filesystem::path path, size_t backlog);
  Result<void> flush();
  // Writes bytes at the end of what the file holds, counting each byte that got there.
  Result<void> append(std::string_view bytes, size_t& done);

  int fd_ = -1;
  std::filesystem::path path_;
  size_t backlog_ = DEFAULT_BACKLOG_BYTES;
  uint64_t on_disk_ = 0;  // bytes in the file, header included
  std::string buffer_;    // bytes that follow them, in order
  uint64_t silence_ = 0;  // zero bytes owed after the buffer, for samples not kept
  uint64_t silenced_ = 0;
  bool failing_ = false;
};

// Sets the sizes in the header of a file a `WavFile` wrote but never finished (its process was
// killed) to the whole samples on disk, so a reader sees every sample that reached the file and not
// only those up to its last header refresh. Answers the data size; fails for a file whose header is
// not such a writer's. With `at_least`, a track with fewer data bytes is lengthened with silence to
// that size first (two tracks of one clock, the shorter cut off earlier).
Result<uint32_t> seal_wav(const std::filesystem::path& path, uint32_t at_least = 0);

}  // namespace duvuzav::transcribe
