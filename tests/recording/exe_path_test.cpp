// The executable of another process where /proc does not show it: the path it was started with, for
// the same user's processes only.
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recording/game.h"

namespace duvuzav::detect {
namespace {

using namespace std::string_view_literals;

TEST(ExePath, StartedPathIsTheFirstArgumentWhenItNamesTheSameFile) {
  struct {
    std::string_view command_line, comm;
    std::optional<std::string> path;
  } cases[] = {
      {"/opt/zoom/zoom\0--url\0"sv, "zoom", "/opt/zoom/zoom"},
      {"/opt/My App/app\0"sv, "app", "/opt/My App/app"},
      // Rewritten as one text: cut where the file name fits.
      {"/opt/google/chrome/chrome --type=utility --utility-sub-type=audio.mojom.AudioService"sv, "chrome",
       "/opt/google/chrome/chrome"},
      // The kernel keeps 15 bytes of the name.
      {"/usr/lib/chromium/chromium-browser\0"sv, "chromium-browse", "/usr/lib/chromium/chromium-browser"},
      {"zoom\0--url\0"sv, "zoom", std::nullopt},        // not a full path
      {"/tmp/fake/zoom\0"sv, "pacat", std::nullopt},    // the first argument names another program
      {"/opt/zoom/\0"sv, "zoom", std::nullopt},
      {""sv, "zoom", std::nullopt},
      {"/opt/zoom/zoom\0"sv, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(started_path(c.command_line, c.comm), c.path) << c.command_line;
}

// Runs `work` in a child as another user and returns what it wrote to the pipe.
std::string as_user(uid_t uid, const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out = ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0 ? work() : "setuid failed";
    [[maybe_unused]] auto written = ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(got));
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  return out;
}

// A sleeping copy of this test program as `uid`, whose memory may not be inspected (as a process
// outside our user namespace looks to us); it is killed with the object.
struct Hidden {
  explicit Hidden(uid_t uid) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
      ::prctl(PR_SET_DUMPABLE, 0);
      [[maybe_unused]] auto written = ::write(ready[1], "r", 1);
      ::pause();
      ::_exit(0);
    }
    char byte;
    [[maybe_unused]] auto got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~Hidden() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
};

TEST(ExePath, AProcessOfTheSameUserThatCannotBeInspectedIsKnownByItsCommandLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  constexpr uid_t USER_A = 61240, USER_B = 61241;
  Hidden own(USER_A), other(USER_B);
  ASSERT_GT(own.pid, 0);
  auto expected = exe_path(::getpid());  // what root sees of the test program
  ASSERT_TRUE(expected);
  auto read = [](pid_t pid) { return [pid] { return exe_path(pid).value_or("none"); }; };
  // Root reads the executable itself; user A gets their own process's from its command line, and
  // nothing of user B's.
  EXPECT_EQ(exe_path(own.pid), expected);
  EXPECT_EQ(as_user(USER_A, read(own.pid)), *expected);
  EXPECT_EQ(as_user(USER_A, read(other.pid)), "none");
}

}  // namespace
}  // namespace duvuzav::detect
