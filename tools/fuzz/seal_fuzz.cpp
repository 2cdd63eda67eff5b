// A track as a killed recording leaves it (any header, any bytes after it) through the start-up repair
// of its header. The repair either refuses the file and leaves it untouched, or changes nothing but the
// two sizes, which then cover every whole sample on disk (up to the format's limit), so that the reader
// sees all of them; a second repair changes nothing more.
//
// The first input byte shapes the file: with its top bit set, the bytes are followed by a hole that
// makes the file about 4 GiB long, around the largest size the header can state.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "speech/wav.h"

namespace {

using namespace duvuzav::transcribe;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "seal_fuzz: %s\n", what);
  __builtin_trap();
}

int track = -1;
std::string track_path;

uint32_t u32_at(std::string_view bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::string read_front(size_t count) {
  std::string bytes(count, '\0');
  ssize_t got = ::pread(track, bytes.data(), count, 0);
  check(got >= 0, "the track cannot be read back");
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

off_t track_size() {
  off_t size = ::lseek(track, 0, SEEK_END);
  check(size >= 0, "the track has no size");
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory, so a run costs no disk and a hole of 4 GiB costs nothing.
  track = ::memfd_create("seal-fuzz-track", MFD_CLOEXEC);
  if (track < 0) std::abort();
  track_path = "/proc/self/fd/" + std::to_string(track);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool huge = data[0] & 0x80;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (::ftruncate(track, 0) != 0 || ::pwrite(track, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  if (huge) {
    // From 0xFFFFFF00 to 0x1000000FF bytes: the largest statable data size lies in between.
    uint64_t length = 0xFFFFFF00ull + (static_cast<uint64_t>(data[0] & 0x7F) << 2) + (bytes.size() & 3);
    if (length > bytes.size() && ::ftruncate(track, static_cast<off_t>(length)) != 0) std::abort();
  }
  const off_t length = track_size();
  const std::string before = read_front(WAV_HEADER_BYTES + 64);

  auto sealed = seal_wav(track_path);
  check(track_size() == length, "the repair changed the file's length");
  const std::string after = read_front(WAV_HEADER_BYTES + 64);
  if (!sealed) {
    check(after == before, "a refused file was changed");
    return 0;
  }
  check(length >= static_cast<off_t>(WAV_HEADER_BYTES), "a file shorter than a header was accepted");
  const uint64_t on_disk = static_cast<uint64_t>(length) - WAV_HEADER_BYTES;
  const uint64_t whole = std::min<uint64_t>(on_disk, WAV_MAX_DATA_BYTES) & ~uint64_t{1};
  check(*sealed == whole, "the answer is not the whole samples on disk");
  check(u32_at(after, 40) == *sealed, "the data size is not the answer");
  check(u32_at(after, 4) == *sealed + 36, "the RIFF size does not match the data size");
  for (size_t at = 0; at < after.size(); ++at)
    if ((at < 4 || at >= 8) && (at < 40 || at >= 44)) check(after[at] == before[at], "a byte besides the sizes changed");

  auto again = seal_wav(track_path);
  check(again && *again == *sealed && read_front(WAV_HEADER_BYTES + 64) == after, "a second repair changed the track");

  if (!huge) {
    // The reader now sees every whole sample of the file.
    auto audio = parse_wav(read_front(static_cast<size_t>(length)));
    check(audio.has_value(), "the reader refuses a repaired track");
    if (audio) check(audio->samples.size() == *sealed / 2 && audio->rate == WAV_RATE, "the reader sees other samples");
  }
  return 0;
}
