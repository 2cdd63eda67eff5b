/*
 * Runs a program to its end with its three standard streams on pipes. run_process finds the
 * program (a name with a slash as given, otherwise searched in the command's search path or PATH),
 * makes three close-on-exec pipes and spawns the child with every signal at its default action and
 * descriptors above 2 closed. It then closes the child's ends in this process and services all
 * three streams in one poll loop without blocking, so a child that fills its output while waiting
 * for input cannot stall both sides. Afterwards the child is reaped and its status becomes the
 * exit code.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace duvuzav::platform {
namespace {

// One descriptor, closed when it goes out of scope or when close() is called.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  // Setting fd to -1 makes a second close, and the destructor after it, do nothing; the loop below
  // tests open() to know which streams remain.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open() const { return fd >= 0; }
};

struct Pipe {
  Fd read, write;
};

// Both ends are close-on-exec; the child gets its copies only through the dup2 actions, whose new
// descriptors 0, 1 and 2 do not carry the flag.
Result<void> make_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail_errno(errno);
  pipe.read.fd = ends[0];
  pipe.write.fd = ends[1];
  return {};
}

// poll does the waiting, so a read or write in the loop returns EAGAIN instead of blocking.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info;
  // stat follows symbolic links, so a link to an executable counts; a folder is refused even with
  // its execute bit.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Our environment with PATH replaced (or added) when a search path is given.
std::vector<std::string> child_environment(const std::optional<std::string>& search_path) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view variable(*entry);
    if (search_path && variable.starts_with("PATH=")) continue;
    out.emplace_back(variable);
  }
  if (search_path) out.push_back("PATH=" + *search_path);
  return out;
}

// The pointers point into `texts`, so they hold only while it lives unchanged; the final null ends
// the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the whole program. The
// signal is blocked on this thread while the child's streams are serviced, and one raised by our
// own failed write is taken off the thread's pending set before the mask is restored.
struct SigpipeBlock {
  sigset_t pipe_set, saved;
  bool was_pending = false;
  SigpipeBlock() {
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending belongs to someone else, and the destructor leaves it pending.
    was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &saved);
  }
  ~SigpipeBlock() {
    if (!was_pending) {
      timespec zero{};
      // With a zero timeout this takes every pending SIGPIPE off without waiting, before the mask
      // is restored.
      while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
};

Result<pid_t> spawn(const std::filesystem::path& program, const Command& command, Pipe& in, Pipe& out,
                    Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.fd, 2);
  if (command.working_directory)
    posix_spawn_file_actions_addchdir_np(&actions, command.working_directory->c_str());
  // Ours are close-on-exec already; this also covers a descriptor some library left inheritable.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with nothing blocked, so it does not inherit the end requests this process
  // holds.
  reset_child_signals(attributes);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_texts);
  auto environment_texts = child_environment(command.search_path);
  auto envp = pointers(environment_texts);

  pid_t pid = -1;
  int code = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno.
  if (code != 0) return fail_errno(code);
  return pid;
}

}  // namespace

void reset_child_signals(posix_spawnattr_t& attributes) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = 0;
  posix_spawnattr_getflags(&attributes, &flags);
  // The caller's flags are kept; both flags are needed for the default set and the empty mask to
  // take effect.
  posix_spawnattr_setflags(&attributes, flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path) {
  // A name with a slash is never searched, and "." and ".." are refused.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  while (true) {
    size_t colon = search_path.find(':');
    std::string_view folder = search_path.substr(0, colon);
    // Empty and relative entries are skipped, so "a::b" tries only a and b, and the current folder
    // is never searched.
    if (folder.starts_with('/')) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

Result<ProcessOutput> run_process(const Command& command, std::string_view input) {
  std::filesystem::path program;
  if (command.program.find('/') != std::string::npos) {
    program = command.program;
  } else {
    const char* own_path = std::getenv("PATH");
    // The command's search path is used both for this lookup and as the child's PATH; with PATH
    // unset the search is empty and the result is ENOENT.
    std::string search = command.search_path ? *command.search_path : std::string(own_path ? own_path : "");
    auto found = find_program(command.program, search);
    if (!found) return fail_errno(ENOENT);
    program = *found;
  }

  Pipe in, out, err;
  // On an early return the Fd destructors close the pipes made so far.
  TRY(make_pipe(in));
  TRY(make_pipe(out));
  TRY(make_pipe(err));
  pid_t pid = TRY(spawn(program, command, in, out, err));
  // Without these closes our own copies would keep the child's pipes open, and a read would never
  // see end of file.
  in.read.close();
  out.write.close();
  err.write.close();

  ProcessOutput result;
  std::optional<int> read_error;
  {
    SigpipeBlock sigpipe;
    set_nonblocking(in.write.fd);
    set_nonblocking(out.read.fd);
    set_nonblocking(err.read.fd);
    size_t written = 0;
    // With no input the child sees end of input at once, and the write end is never polled.
    if (input.empty()) in.write.close();
    char buffer[65536];
    while (in.write.open() || out.read.open() || err.read.open()) {
      pollfd fds[3];
      int count = 0;
      auto watch = [&](Fd& fd, short events) {
        if (fd.open()) fds[count++] = pollfd{fd.fd, events, 0};
      };
      watch(in.write, POLLOUT);
      watch(out.read, POLLIN);
      watch(err.read, POLLIN);
      // The wait has no timeout: a child that keeps its output open holds the caller here.
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        read_error = errno;
        break;
      }
      for (int i = 0; i < count; ++i) {
        // revents also reports POLLHUP and POLLERR, which then show as a failed write or a read of
        // 0.
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == in.write.fd) {
          size_t piece = std::min<size_t>(input.size() - written, sizeof buffer);
          ssize_t n = ::write(in.write.fd, input.data() + written, piece);
          if (n > 0) written += static_cast<size_t>(n);
          // A child that closes its input gives EPIPE here with SIGPIPE blocked; it is recorded as
          // input_error while its output is still read.
          if (n < 0 && errno != EAGAIN && errno != EINTR) {
            result.input_error = errno;
            in.write.close();
          } else if (written == input.size()) {
            in.write.close();
          }
          continue;
        }
        Fd& source = fds[i].fd == out.read.fd ? out.read : err.read;
        std::string& sink = fds[i].fd == out.read.fd ? result.out : result.err;
        ssize_t n = ::read(source.fd, buffer, sizeof buffer);
        if (n > 0) {
          sink.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
          source.close();
        } else if (errno != EAGAIN && errno != EINTR) {
          read_error = errno;
          source.close();
        }
      }
    }
  }
  // These matter when a poll error breaks out of the loop early; otherwise the ends are closed
  // already.
  in.write.close();
  out.read.close();
  err.read.close();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  // A read or poll error is reported only after the child is reaped, so no child is left unwaited.
  if (read_error) return fail_errno(*read_error);
  // A child ended by a signal gives 128 plus its number, as shells report it: SIGKILL, 9, gives
  // 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace duvuzav::platform
