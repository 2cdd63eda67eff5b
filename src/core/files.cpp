/*
 * POSIX file helpers that turn errno into Result failures: whole-file read and write, folder
 * creation with set modes, and finding the running executable through /proc. Descriptors are
 * opened with O_CLOEXEC and closed on each path out, and interrupted calls are retried.
 */
#include "core/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace duvuzav::files {

Result<std::string> read(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  std::string out;
  struct stat info {};
  // The size is only a reserve hint; reading goes on to end of file, so a file that grows or
  // reports size 0 still reads fully.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int code = errno;
      ::close(fd);
      return fail_errno(code);
    }
    if (count == 0) break;
    out.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    // A short write leaves the remainder in bytes for the next pass.
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return {};
}

Result<void> write(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail_errno(errno);
  ::fchmod(fd, mode);
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return written;
  }
  // close can report a write error that surfaced late, so its failure counts.
  if (::close(fd) != 0) return fail_errno(errno);
  return {};
}

bool exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Result<void> create_directories(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return {};
  std::filesystem::path current;
  // Each prefix is tried in turn ("/", "/a", "/a/b" for "/a/b"); EEXIST means it is already there.
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0) {
      ::chmod(current.c_str(), mode);  // not left to the umask
      continue;
    }
    if (errno != EEXIST) return fail_errno(errno);
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail_errno(errno);
  // A final path that exists but is not a folder fails with EEXIST.
  if (!S_ISDIR(info.st_mode)) return fail_errno(EEXIST);
  return {};
}

Result<std::filesystem::path> executable_behind(const std::filesystem::path& link) {
  constexpr std::string_view DELETED_SUFFIX = " (deleted)";
  char buffer[4096];
  ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length < 0) return fail_errno(errno);
  // A full buffer may mean the target was cut short, so it is refused.
  if (static_cast<size_t>(length) == sizeof buffer) return fail_errno(ENAMETOOLONG);
  std::string_view path(buffer, static_cast<size_t>(length));
  // A file replaced while the process runs is named with " (deleted)" after its path.
  if (path.ends_with(DELETED_SUFFIX)) path.remove_suffix(DELETED_SUFFIX.size());
  return std::filesystem::path(std::string(path));
}

Result<std::filesystem::path> running_executable() { return executable_behind("/proc/self/exe"); }

}  // namespace duvuzav::files
