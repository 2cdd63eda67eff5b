#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/single_instance.h"
#include "core/files.h"
#include "support/fakes.h"

namespace duvuzav::app {
namespace {

using namespace std::chrono_literals;

// Users without an account here, for the tests that need someone other than root.
constexpr uid_t USER_A = 61234;
constexpr uid_t USER_B = 61235;

bool wait_for(const std::function<bool()>& condition) {
  for (int i = 0; i < 2500 && !condition(); ++i) std::this_thread::sleep_for(2ms);
  return condition();
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Runs `work` in a child process as `uid`; the child ends when `work` returns.
pid_t as_user(uid_t uid, const std::function<void()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    work();
    ::_exit(0);
  }
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SingleInstance, TheFolderComesFromTheRuntimeFolder) {
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(instance_folder(), "/run/user/1000/app.duvuzav.desktop");
  }
  // Without a runtime folder (or with one that is not a full path), one per user in /tmp.
  std::filesystem::path fallback = "/tmp/app.duvuzav.desktop-" + std::to_string(::geteuid());
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("run/user")}) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(instance_folder(), fallback);
  }
}

TEST(SingleInstance, TheSecondClaimSignalsTheFirst) {
  test::TempDir runtime;
  auto folder = runtime / "app.duvuzav.desktop";
  auto first = claim_instance(folder);
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->inert());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_FALSE(claim_instance(folder));  // held

  std::atomic<int> signals = 0;
  std::thread([listener = std::move(*first), &signals]() mutable {
    serve_instance_signals(std::move(listener), [&] { ++signals; });
  }).detach();
  signal_running_instance(folder);
  signal_running_instance(folder);
  EXPECT_TRUE(wait_for([&] { return signals == 2; }));
  EXPECT_FALSE(claim_instance(folder));
}

TEST(SingleInstance, AnInstanceThatEndedOrCrashedLeavesNothingInTheWay) {
  test::TempDir runtime;
  auto folder = runtime / "app.duvuzav.desktop";
  // An instance killed while it runs leaves its socket file behind; its lock goes with it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t crashed = ::fork();
  if (crashed == 0) {
    auto claim = claim_instance(folder);
    char held = claim && !claim->inert() ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(ready[1], &held, 1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  EXPECT_FALSE(claim_instance(folder));
  ::kill(crashed, SIGKILL);
  ::waitpid(crashed, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(std::filesystem::exists(folder / "instance"));

  auto next = claim_instance(folder);
  ASSERT_TRUE(next);
  ASSERT_FALSE(next->inert());
  signal_running_instance(folder);
  ASSERT_EQ(::fcntl(next->fd(), F_SETFL, O_NONBLOCK), 0);
  int signal = ::accept(next->fd(), nullptr, nullptr);
  EXPECT_GE(signal, 0) << "the signal did not reach the new instance";
  if (signal >= 0) ::close(signal);

  // Ended normally: the next start claims at once.
  next.reset();
  EXPECT_TRUE(claim_instance(folder));
}

TEST(SingleInstance, AFolderOthersCanEnterIsMadePrivateAndALinkIsRefused) {
  test::TempDir runtime;
  auto folder = runtime / "app.duvuzav.desktop";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  auto claim = claim_instance(folder);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(claim->inert());
  EXPECT_EQ(mode_of(folder), 0700u);
  claim.reset();

  // A link in its place may lead anywhere: the program starts, but unreachable (and says so).
  auto elsewhere = runtime / "elsewhere";
  ASSERT_TRUE(files::create_directories(elsewhere));
  auto linked = runtime / "linked";
  std::filesystem::create_directory_symlink(elsewhere, linked);
  testing::internal::CaptureStderr();
  auto refused = claim_instance(linked);
  std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->inert());
  EXPECT_NE(logged.find("[instance] starting without the single-instance check: "), std::string::npos) << logged;
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "instance"));
}

// The next tests switch to other users, which only root can do.
#define ROOT_OR_SKIP()                                               \
  do {                                                               \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users"; \
  } while (0)

TEST(SingleInstance, AFolderOfAnotherUserIsNeverUsed) {
  ROOT_OR_SKIP();
  test::TempDir runtime;
  auto folder = runtime / "app.duvuzav.desktop";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), USER_B, USER_B), 0);
  testing::internal::CaptureStderr();
  auto claim = claim_instance(folder);
  std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->inert());
  EXPECT_NE(logged.find("belongs to another user"), std::string::npos) << logged;
  EXPECT_FALSE(std::filesystem::exists(folder / "instance.lock"));
}

TEST(SingleInstance, EachUserHasAnInstanceAndOnlyTheirOwnStartsSignalIt) {
  ROOT_OR_SKIP();
  test::TempDir temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  auto runtime_of = [&](uid_t uid) {
    auto runtime = temp / std::to_string(uid);
    EXPECT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    EXPECT_EQ(::chown(runtime.c_str(), uid, uid), 0);
    return runtime / "app.duvuzav.desktop";
  };
  auto folder_a = runtime_of(USER_A);
  auto folder_b = runtime_of(USER_B);

  // User A's instance writes a byte for every signal it takes.
  int signals[2];
  ASSERT_EQ(::pipe(signals), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t instance_a = as_user(USER_A, [&] {
    auto claim = claim_instance(folder_a);
    char held = claim && !claim->inert() ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(ready[1], &held, 1);
    if (held != 'y') return;
    serve_instance_signals(std::move(*claim), [&] {
      [[maybe_unused]] auto signalled = ::write(signals[1], "s", 1);
    });
  });
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');

  // User B gets an instance of their own while A's runs.
  EXPECT_EQ(exit_code(as_user(USER_B, [&] {
              auto claim = claim_instance(folder_b);
              ::_exit(claim && !claim->inert() ? 0 : 1);
            })),
            0);
  // Another user who can reach A's socket (root can) is not A: that connection is no signal. A's own
  // second start is; it comes after, so once its byte is there the other was handled and ignored.
  signal_running_instance(folder_a);
  EXPECT_EQ(exit_code(as_user(USER_A, [&] {
              if (claim_instance(folder_a)) ::_exit(1);  // A's instance holds the claim
              signal_running_instance(folder_a);
            })),
            0);
  pollfd signalled{signals[0], POLLIN, 0};
  ASSERT_EQ(::poll(&signalled, 1, 5000), 1) << "A's own second start did not signal A's instance";
  char byte = 0;
  EXPECT_EQ(::read(signals[0], &byte, 1), 1);
  ASSERT_EQ(::fcntl(signals[0], F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(::read(signals[0], &byte, 1), -1) << "a connection of another user was taken as a signal";

  ::kill(instance_a, SIGKILL);
  ::waitpid(instance_a, nullptr, 0);
  for (int fd : {signals[0], signals[1], ready[0], ready[1]}) ::close(fd);
}

}  // namespace
}  // namespace duvuzav::app
