/*
 * Reads WAV bytes into mono floats and writes 16-bit mono PCM WAV files at WAV_RATE. WavFile
 * streams a recording: create writes a header with zero sizes, and write buffers samples and
 * flushes them at their file offset. refresh_header patches the two size fields from the bytes
 * actually on disk, and finish, also run by the destructor and by move assignment, refreshes once
 * more and closes. While writes keep failing, samples beyond the backlog become owed silence of
 * the same length, written once the disk takes bytes again. seal_wav fixes the sizes of a track
 * whose header matches WavFile's, and can extend it with zeros.
 */
#include "speech/wav.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <format>
#include <unistd.h>
#include <utility>

#include "core/files.h"
#include "core/number.h"

namespace duvuzav::transcribe {
namespace {

// The helpers below copy raw host bytes, which match the file only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "WAV bytes are read and written as little-endian");

uint16_t u16_at(std::string_view bytes, size_t at) {
  uint16_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

uint32_t u32_at(std::string_view bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

void put_u16(std::string& out, uint16_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
void put_u32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

struct Format {
  // A data chunk before any fmt chunk keeps tag 0 and fails in convert as an unsupported format.
  uint16_t tag = 0;  // nothing declared yet
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
};

Result<std::vector<float>> convert(std::string_view body, const Format& format) {
  std::vector<float> samples;
  // The extensible tag is accepted only at 16 bits and read as integer PCM; both branches drop a
  // trailing partial sample.
  if ((format.tag == FORMAT_PCM || format.tag == FORMAT_EXTENSIBLE) && format.bits == 16) {
    samples.resize(body.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(static_cast<int16_t>(u16_at(body, 2 * i))) / 32768.0f;
  } else if (format.tag == FORMAT_FLOAT && format.bits == 32) {
    samples.resize(body.size() / 4);
    if (!samples.empty()) std::memcpy(samples.data(), body.data(), samples.size() * 4);
  } else {
    return fail(std::format("unsupported WAV format {}/{}-bit", format.tag, format.bits));
  }
  return samples;
}

std::vector<float> mix_to_mono(std::vector<float> samples, uint16_t channels) {
  if (channels == 1) return samples;
  // Stereo [0.5, 0.3, 1.0] gives two frames: 0.8 / 2 = 0.4 and 1.0 / 2 = 0.5.
  std::vector<float> mono((samples.size() + channels - 1) / channels);
  for (size_t frame = 0; frame < mono.size(); ++frame) {
    size_t begin = frame * channels;
    size_t end = std::min(begin + channels, samples.size());
    float sum = 0;
    for (size_t i = begin; i < end; ++i) sum += samples[i];
    mono[frame] = sum / static_cast<float>(channels);  // the full count, also for a short last frame
  }
  return mono;
}

}  // namespace

Result<WavAudio> parse_wav(std::string_view bytes) {
  // A header with an empty data chunk (a track that ended before its first sample) is 44 bytes: a WAV
  // file without samples.
  if (bytes.size() < WAV_HEADER_BYTES || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return fail("not a WAV file");
  Format format;
  uint64_t header = 12;
  const uint64_t length = bytes.size();
  for (;;) {
    if (header + 8 > length) return fail("WAV has no data chunk");
    std::string_view id = bytes.substr(header, 4);
    uint64_t declared = u32_at(bytes, header + 4);
    uint64_t body_at = header + 8;
    // A declared size past the end is cut to what remains; the check above keeps body_at within
    // the bytes.
    std::string_view body = bytes.substr(body_at, std::min(declared, length - body_at));
    if (id == "fmt ") {
      if (body.size() < 16) return fail("WAV fmt chunk is shorter than 16 bytes");
      format.tag = u16_at(body, 0);
      // A later fmt chunk overwrites an earlier one, and a channel count of 0 is read as 1.
      format.channels = std::max<uint16_t>(u16_at(body, 2), 1);
      format.rate = u32_at(body, 4);
      format.bits = u16_at(body, 14);
    } else if (id == "data") {
      auto samples = TRY(convert(body, format));
      // A rate of 0 has no meaning and would make every later length computation unbounded.
      if (format.rate == 0) return fail("WAV sample rate is 0");
      // The first data chunk ends the walk, so chunks after it are never read.
      return WavAudio{mix_to_mono(std::move(samples), format.channels), format.rate};
    }
    // Chunks are padded to an even size: after a body that declares 17 bytes, the next header
    // starts 18 bytes after that body begins.
    header = body_at + declared + (declared % 2);
  }
}

Result<WavAudio> read_wav(const std::filesystem::path& path) {
  auto bytes = TRY(files::read(path));
  return parse_wav(bytes);
}

int16_t pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  // 0.5 gives 16383.5, stored as 16383, and -1.0 gives -32767, so -32768 is never written.
  float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return saturating_cast<int16_t>(scaled);
}

std::string wav_header(uint32_t data_bytes) {
  // The size is clamped first, so the RIFF size below (data + 36) is computed from the capped
  // value.
  data_bytes = std::min(data_bytes, WAV_MAX_DATA_BYTES);
  std::string out;
  out.reserve(WAV_HEADER_BYTES);
  out += "RIFF";
  // The two sizes sit at offsets 4 and 40 of these 44 bytes, where refresh_header and seal_wav
  // patch them.
  put_u32(out, data_bytes + 36);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, FORMAT_PCM);
  put_u16(out, 1);
  put_u32(out, WAV_RATE);
  put_u32(out, WAV_RATE * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  return out;
}

std::string wav_bytes(std::span<const float> samples) {
  size_t count = std::min<size_t>(samples.size(), WAV_MAX_DATA_BYTES / 2);
  std::string out = wav_header(static_cast<uint32_t>(count * 2));
  out.reserve(WAV_HEADER_BYTES + count * 2);
  for (size_t i = 0; i < count; ++i) put_u16(out, static_cast<uint16_t>(pcm16(samples[i])));
  return out;
}

Result<void> write_wav(const std::filesystem::path& path, std::span<const float> samples) {
  return files::write(path, wav_bytes(samples), 0600);
}

namespace {

constexpr size_t BUFFER_BYTES = 8192;

Result<void> write_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    // pwrite may write fewer bytes than asked; the loop resumes at the new offset and retries
    // after a signal interruption.
    ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(count));
    offset += count;
  }
  return {};
}

}  // namespace

WavFile::WavFile(int fd, std::filesystem::path path, size_t backlog)
    : fd_(fd), path_(std::move(path)), backlog_(std::max(backlog, BUFFER_BYTES)) {
  buffer_.reserve(BUFFER_BYTES);
}

Result<WavFile> WavFile::create(const std::filesystem::path& path, size_t backlog) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno(errno);
  WavFile file(fd, path, backlog);
  // The header goes through the buffer like samples, so on_disk_ counts it, and its bytes are
  // always either on disk or at the head of buffer_.
  file.buffer_ = wav_header(0);
  (void)file.flush();  // a refusal shows in the next write or refresh, which try again
  return file;
}

WavFile::WavFile(WavFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      backlog_(other.backlog_),
      on_disk_(other.on_disk_),
      buffer_(std::move(other.buffer_)),
      silence_(other.silence_),
      silenced_(other.silenced_),
      failing_(other.failing_) {}

WavFile& WavFile::operator=(WavFile&& other) noexcept {
  if (this != &other) {
    (void)finish();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    backlog_ = other.backlog_;
    on_disk_ = other.on_disk_;
    buffer_ = std::move(other.buffer_);
    silence_ = other.silence_;
    silenced_ = other.silenced_;
    failing_ = other.failing_;
  }
  return *this;
}

WavFile::~WavFile() { (void)finish(); }

uint32_t WavFile::data_bytes() const {
  if (on_disk_ <= WAV_HEADER_BYTES) return 0;
  // A write cut off mid-sample leaves an odd byte, which is not counted until its sample is whole.
  return static_cast<uint32_t>(std::min<uint64_t>(on_disk_ - WAV_HEADER_BYTES, WAV_MAX_DATA_BYTES) & ~uint64_t{1});
}

Result<void> WavFile::write(std::span<const int16_t> samples) {
  if (fd_ < 0) return fail("WAV file is closed");
  // This cannot go below zero because the header is either on disk or buffered; it counts the
  // sample bytes on disk, buffered, or owed as silence.
  const uint64_t accepted = on_disk_ + buffer_.size() + silence_ - WAV_HEADER_BYTES;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(samples.size(), (WAV_MAX_DATA_BYTES - accepted) / 2));
  // Samples can only be kept behind silence that is owed once that silence is in the file.
  if (silence_ > 0) {
    if (auto flushed = flush(); !flushed) {
      // While owed silence cannot be written, new samples join it as silence, so later samples
      // never land before the gap they follow.
      silence_ += count * 2;
      silenced_ += count * 2;
      return flushed;
    }
  }
  for (size_t i = 0; i < count; ++i) put_u16(buffer_, static_cast<uint16_t>(samples[i]));
  // While writes fail, every call retries the flush instead of waiting for a full buffer.
  if (failing_ || buffer_.size() >= BUFFER_BYTES) return flush();
  return {};
}

Result<void> WavFile::append(std::string_view bytes, size_t& done) {
  while (done < bytes.size()) {
    ssize_t count = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(on_disk_));
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    // A write that takes no bytes is an error, so this loop cannot spin.
    if (count == 0) return fail("the file took no bytes");
    done += static_cast<size_t>(count);
    // done and on_disk_ move together, so after a partial failure both say exactly what reached
    // the file.
    on_disk_ += static_cast<uint64_t>(count);
  }
  return {};
}

Result<void> WavFile::flush() {
  size_t done = 0;
  auto written = append(buffer_, done);
  buffer_.erase(0, done);
  static constexpr char ZEROS[BUFFER_BYTES] = {};
  while (written && silence_ > 0) {
    size_t zeros_done = 0;
    // Owed silence is written after the buffer, because it stands for samples that came after the
    // buffered ones; it goes out in blocks of at most 8192 zeros.
    written = append(std::string_view(ZEROS, std::min<uint64_t>(silence_, BUFFER_BYTES)), zeros_done);
    silence_ -= zeros_done;
  }
  failing_ = !written;
  if (failing_ && buffer_.size() > backlog_) {
    // Past the backlog the newest samples give way to silence of their length, cut where a sample
    // of the file ends so the silence keeps whole samples in place.
    const size_t keep = backlog_ - static_cast<size_t>((on_disk_ + backlog_) % 2);
    silence_ += buffer_.size() - keep;
    silenced_ += buffer_.size() - keep;
    buffer_.resize(keep);
  }
  return written;
}

Result<void> WavFile::refresh_header() {
  if (fd_ < 0) return fail("WAV file is closed");
  auto flushed = flush();
  // Until the whole header is on disk, the size fields have nowhere to go.
  if (on_disk_ < WAV_HEADER_BYTES) return flushed;  // the header itself still waits
  // The sizes are written even when the flush failed: they describe what the file holds.
  std::string header = wav_header(data_bytes());
  auto riff = write_at(fd_, std::string_view(header).substr(4, 4), 4);
  auto data = write_at(fd_, std::string_view(header).substr(40, 4), 40);
  // A flush error is reported before the header errors, and the RIFF size error before the data
  // size error.
  if (!flushed) return flushed;
  if (!riff) return riff;
  return data;
}

Result<void> WavFile::finish() {
  if (fd_ < 0) return {};
  auto refreshed = refresh_header();
  int closed = ::close(fd_);
  // errno is saved right after close, before anything can change it, and fd_ is cleared even on
  // failure so close is never tried twice.
  int close_error = errno;
  fd_ = -1;
  if (!refreshed) return refreshed;
  if (closed != 0) return fail_errno(close_error);
  return {};
}

Result<uint32_t> seal_wav(const std::filesystem::path& path, uint32_t at_least) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string header(WAV_HEADER_BYTES, '\0');
  ssize_t got = ::pread(fd, header.data(), header.size(), 0);
  if (got < 0) return fail_errno(errno);
  // Everything but the two sizes is fixed; anything else is not a track of ours.
  const std::string expected = wav_header(0);
  // Bytes 0–3 and 8–39 must match the header WavFile writes; only the sizes at offsets 4 and 40
  // may differ.
  auto fixed = [](std::string_view bytes) { return std::pair(bytes.substr(0, 4), bytes.substr(8, 32)); };
  if (static_cast<size_t>(got) < WAV_HEADER_BYTES || fixed(header) != fixed(expected))
    return fail("not a recorded WAV track");
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail_errno(errno);
  // Whole samples only: a write cut off mid-sample leaves an odd byte, which stays outside the data.
  uint64_t on_disk = static_cast<uint64_t>(status.st_size) - WAV_HEADER_BYTES;
  uint32_t data_bytes = static_cast<uint32_t>(std::min<uint64_t>(on_disk, WAV_MAX_DATA_BYTES) & ~uint64_t{1});
  at_least = std::min<uint32_t>(at_least, WAV_MAX_DATA_BYTES) & ~uint32_t{1};
  if (data_bytes < at_least) {
    // The file grows with zeros: silence, also over an odd byte a cut-off write left.
    if (::ftruncate(fd, static_cast<off_t>(WAV_HEADER_BYTES + data_bytes)) != 0 ||
        ::ftruncate(fd, static_cast<off_t>(WAV_HEADER_BYTES + at_least)) != 0)
      return fail_errno(errno);
    data_bytes = at_least;
  }
  // When the file already holds at least at_least, nothing is cut, and an odd byte stays outside
  // the data.
  const std::string sealed = wav_header(data_bytes);
  TRY(write_at(fd, std::string_view(sealed).substr(4, 4), 4));
  TRY(write_at(fd, std::string_view(sealed).substr(40, 4), 40));
  return data_bytes;
}

}  // namespace duvuzav::transcribe
