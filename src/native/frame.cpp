#include "native/frame.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace duvuzav::native {
namespace {

// A declared length is only a promise: the buffer grows with the bytes that really arrive, so a
// length field that lies costs no more memory than the input behind it.
constexpr size_t READ_PIECE = 1u << 20;

enum class Fill { complete, ended, failed };

// Appends exactly `count` bytes to `out` unless the input ends or a read fails first.
Fill read_exactly(const ReadSome& read, std::string& out, size_t count) {
  size_t target = out.size() + count;
  while (out.size() < target) {
    size_t want = std::min(target - out.size(), READ_PIECE);
    size_t at = out.size();
    out.resize(at + want);
    ptrdiff_t got = read(out.data() + at, want);
    if (got <= 0) {
      out.resize(at);
      return got == 0 ? Fill::ended : Fill::failed;
    }
    out.resize(at + static_cast<size_t>(got));
  }
  return Fill::complete;
}

}  // namespace

Result<std::optional<std::string>> read_frame(const ReadSome& read) {
  std::string header;
  switch (read_exactly(read, header, 4)) {
    case Fill::complete: break;
    case Fill::ended: return std::nullopt;
    case Fill::failed: return fail_errno(errno);
  }
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(header[static_cast<size_t>(i)]);
  if (length > MAX_MESSAGE) return fail("message too large");
  std::string message;
  message.reserve(std::min<size_t>(length, READ_PIECE));
  switch (read_exactly(read, message, length)) {
    case Fill::complete: return message;
    case Fill::ended: return std::nullopt;
    case Fill::failed: return fail_errno(errno);
  }
  return std::nullopt;
}

std::string encode_frame(std::string_view message) {
  // Replies have no upper limit of their own; the length field cannot say more than 4 GiB.
  auto length = static_cast<uint32_t>(message.size());
  std::string out;
  out.reserve(4 + message.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  out.append(message);
  return out;
}

ReadSome fd_reader(int fd) {
  return [fd](char* buffer, size_t size) -> ptrdiff_t {
    for (;;) {
      ssize_t got = ::read(fd, buffer, size);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  };
}

WriteAll fd_writer(int fd) {
  return [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;  // a pipe holds no buffer of ours: written is flushed
  };
}

}  // namespace duvuzav::native
