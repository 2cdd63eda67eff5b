/*
 * Runs the real host executable as a child process and speaks its framed protocol over two pipes.
 * The constructor connects one pipe to the child's standard input and another from its standard
 * output. It sends standard error to a file and passes the extension origin as the only argument.
 * send and request write frames, read_reply and reply read them within a deadline, and output_ends
 * and wait observe the end. The destructor closes both pipe ends and kills and reaps a child still
 * running.
 */
#include "native/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include "native/frame.h"

extern char** environ;

namespace duvuzav::test {

HostProcess::HostProcess(const std::filesystem::path& stderr_file) {
  int in[2], out[2];
  // When a pipe cannot be made, input_ and output_ stay -1. O_CLOEXEC keeps other children from
  // inheriting these ends, and dup2 in the child clears the flag on descriptors 0 and 1.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child opens this file itself, so its standard error never passes through the test process.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = DUVUZAV_EXECUTABLE;
  std::string origin = "chrome-extension://pakdmhefcoblgjinhdpamfeklcbjgoni/";
  char* argv[] = {program.data(), origin.data(), nullptr};
  // When spawning fails, pid_ stays -1 and started() is false, but the pipe ends are still handled
  // below as usual.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends were closed above so that end of file can be seen on each side; the parent
  // keeps the write end of the input and the read end of the output.
  input_ = in[1];
  output_ = out[0];
}

HostProcess::~HostProcess() {
  close_input();
  close_output();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool HostProcess::send(std::string_view bytes) {
  // The test must not die of SIGPIPE when the host has already gone.
  static const bool ignored = (std::signal(SIGPIPE, SIG_IGN), true);
  (void)ignored;
  while (!bytes.empty()) {
    ssize_t written = ::write(input_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A partial write is continued from where it stopped.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool HostProcess::request(const Json& message) { return send(native::encode_frame(json::compact(message))); }

bool HostProcess::read_exactly(char* buffer, size_t count, std::chrono::steady_clock::time_point until) {
  while (count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{output_, POLLIN, 0};
    // A poll that times out or fails goes back to the deadline check, which ends the loop once
    // time is up.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t got = ::read(output_, buffer, count);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the child closed its output before the count was reached.
    if (got <= 0) return false;
    buffer += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<std::string> HostProcess::read_reply(std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  unsigned char header[4];
  if (!read_exactly(reinterpret_cast<char*>(header), 4, until)) return std::nullopt;
  // The length is four little-endian bytes, so bytes 05 00 00 00 give 5. The top byte is widened
  // first, so shifting it by 24 stays within unsigned range.
  uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
  std::string message(length, '\0');
  // Both reads share one deadline, so `within` covers the whole frame; a length of 0 reads nothing
  // and yields an empty string.
  if (!read_exactly(message.data(), length, until)) return std::nullopt;
  return message;
}

Json HostProcess::reply(std::chrono::milliseconds within) {
  auto bytes = read_reply(within);
  // Failures become marker strings, so a test's comparison prints what went wrong.
  if (!bytes) return Json("<no reply>");
  auto value = json::parse(*bytes);
  return value ? *value : Json("<not JSON: " + *bytes + ">");
}

bool HostProcess::output_ends(std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  char byte;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t got = ::read(output_, &byte, 1);
    // Only end of file counts as success; any byte means the host still wrote something.
    if (got == 0) return true;
    if (got > 0) return false;  // more output than expected
  }
}

void HostProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void HostProcess::close_output() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

int HostProcess::wait(std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A normal exit gives its code and a signal n gives 128 + n, so SIGKILL gives 137; the
      // status is polled every 5 ms until the deadline.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

}  // namespace duvuzav::test
