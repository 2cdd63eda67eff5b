// The native-messaging frame, the same in both directions: a 4-byte little-endian length, then that
// many bytes of one JSON value in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace duvuzav::native {

// The largest request the host reads (64 MiB); a request of exactly this length is accepted.
inline constexpr uint32_t MAX_MESSAGE = 64u * 1024 * 1024;

// Reads up to `size` bytes into `buffer`: the count read, 0 at the end of the input, or -1 with
// errno set when the read failed.
using ReadSome = std::function<ptrdiff_t(char* buffer, size_t size)>;
// Writes all of the bytes and flushes them; false when that failed.
using WriteAll = std::function<bool(std::string_view bytes)>;

// The next message: its bytes; none when the input ended (also inside the length or the message);
// an error "message too large" for a declared length above MAX_MESSAGE (nothing more is read), or
// the system's error when a read failed.
Result<std::optional<std::string>> read_frame(const ReadSome& read);

// The length field and the message, ready to write.
std::string encode_frame(std::string_view message);

// Readers and writers on descriptors; reads and writes interrupted by a signal are repeated.
ReadSome fd_reader(int fd);
WriteAll fd_writer(int fd);

}  // namespace duvuzav::native
