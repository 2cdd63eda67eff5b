/*
 * Keeps a single running instance per user. The first start takes an exclusive flock on a lock
 * file in a private per-user folder and listens on a Unix socket beside it. Later starts find the
 * lock held, and only connect to that socket. `claim_instance` yields a live listener, an inert
 * one when the check cannot be set up, or none when another process holds the lock.
 * `serve_instance_signals` then turns each connection from the same user into a call of its
 * handler. The folder is opened once by descriptor and its owner and mode are checked before
 * anything is made in it.
 */
#include "app/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/log.h"
#include "core/result.h"

namespace duvuzav::app {
namespace {

constexpr const char* FOLDER_NAME = "app.duvuzav.desktop";
constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance";

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Resetting to -1 makes a later close, as in the destructor after a move, do nothing.
  fd = -1;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / SOCKET_NAME).string();
  // `sun_path` must also hold the terminating null, so a path exactly as long as the array is
  // refused.
  if (path.size() >= sizeof address.sun_path) return fail(path + ": the path is too long for a socket");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The folder, made if missing; it must be a real folder of this user, and nobody else may enter it.
Result<int> open_private_folder(const std::filesystem::path& folder) {
  // An existing folder is accepted here and is checked through its descriptor below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(Error::from_errno(errno).context(folder.string()));
  // O_NOFOLLOW makes opening fail when the last component is a symbolic link. The checks below use
  // this descriptor, so they apply to what was actually opened.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno).context(folder.string()));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return fail(Error::from_errno(error).context(folder.string()));
  }
  if (info.st_uid != ::geteuid()) {
    ::close(fd);
    return fail(folder.string() + " belongs to another user");
  }
  // Any group or other bit triggers a reset: 0755 has 055 set and becomes 0700.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    int error = errno;
    ::close(fd);
    return fail(Error::from_errno(error).context(folder.string()));
  }
  return fd;
}

// The listening socket, in place of whatever an ended instance left behind.
Result<int> listen_in(const std::filesystem::path& folder, int folder_fd) {
  auto address = socket_address(folder);
  if (!address) return fail(address.error());
  // This runs only while the lock is held, so the socket file removed here is never a live
  // instance's. A missing file is fine.
  if (::unlinkat(folder_fd, SOCKET_NAME, 0) != 0 && errno != ENOENT) return fail_errno(errno);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail_errno(errno);
  // If either bind or listen fails, the socket is closed and the error names the socket path.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    ::close(fd);
    return fail(Error::from_errno(error).context(address->sun_path));
  }
  return fd;
}

}  // namespace

Result<void> make_private_folder(const std::filesystem::path& folder) {
  auto fd = open_private_folder(folder);
  if (!fd) return fail(fd.error());
  ::close(*fd);
  return {};
}

std::filesystem::path instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is used only when it is an absolute path. Otherwise the folder goes under /tmp
  // with the user id appended, e.g. /tmp/app.duvuzav.desktop-1000 for user 1000.
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / FOLDER_NAME;
  return std::filesystem::path("/tmp") / (std::string(FOLDER_NAME) + "-" + std::to_string(::geteuid()));
}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : lock_fd_(other.lock_fd_), socket_fd_(other.socket_fd_) {
  // The moved-from listener keeps -1 for both descriptors, so its destructor closes nothing.
  other.lock_fd_ = other.socket_fd_ = -1;
}

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
  // Without this check, `close_all` would close the very descriptors about to be kept.
  if (this != &other) {
    close_all();
    lock_fd_ = other.lock_fd_;
    socket_fd_ = other.socket_fd_;
    other.lock_fd_ = other.socket_fd_ = -1;
  }
  return *this;
}

InstanceListener::~InstanceListener() { close_all(); }

void InstanceListener::close_all() {
  // The socket first: a start that finds the lock free also finds no listener of ours.
  close_fd(socket_fd_);
  close_fd(lock_fd_);
}

std::optional<InstanceListener> claim_instance(const std::filesystem::path& folder) {
  auto inert = [&](const Error& error) {
    log("[instance] starting without the single-instance check: {}", error.full());
    // An inert listener (-1, -1) lets the program run as though it were alone, but it receives no
    // signals.
    return std::optional<InstanceListener>(InstanceListener(-1, -1));
  };
  auto folder_fd = open_private_folder(folder);
  if (!folder_fd) return inert(folder_fd.error());
  int lock = ::openat(*folder_fd, LOCK_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) {
    int error = errno;
    ::close(*folder_fd);
    return inert(Error::from_errno(error).context((folder / LOCK_NAME).string()));
  }
  // The lock goes with the process however it ends, so a crashed instance never blocks the next.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(lock);
    ::close(*folder_fd);
    // The lock is held by another process, so none is returned: an instance is already running.
    if (error == EWOULDBLOCK) return std::nullopt;
    return inert(Error::from_errno(error).context((folder / LOCK_NAME).string()));
  }
  auto listening = listen_in(folder, *folder_fd);
  ::close(*folder_fd);
  if (!listening) {
    auto claim = inert(listening.error());
    ::close(lock);  // nothing else can be reached either way; the next start may do better
    return claim;
  }
  return InstanceListener(lock, *listening);
}

void signal_running_instance(const std::filesystem::path& folder) {
  auto address = socket_address(folder);
  // Each failure here is dropped silently; the signal is only a connection, and it carries no
  // data.
  if (!address) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A listener whose queue is full makes the connection wait; no longer than this.
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::close(fd);
}

void serve_instance_signals(InstanceListener listener, const std::function<void()>& on_signal) {
  // An inert listener returns at once and never calls `on_signal`.
  if (listener.inert()) return;
  const uid_t self = ::geteuid();
  for (;;) {
    // This blocks until a connection arrives. The loop has no exit, so the calling thread stays
    // here for good.
    int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Skipped; a pause keeps a listener that keeps failing from spinning.
      if (errno != EINTR && errno != ECONNABORTED) ::usleep(100'000);
      continue;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // Only a peer with the same effective user id counts. Others are closed without a signal, and
    // so is a connection whose credentials cannot be read.
    bool ours = ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == self;
    ::close(connection);
    // `on_signal` runs on this thread, after the connection is closed, so a slow handler delays
    // the next accept.
    if (ours) on_signal();
  }
}

}  // namespace duvuzav::app
