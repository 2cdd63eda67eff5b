/*
 * Tests run_process and find_program against real child processes started from /bin/sh or other
 * system tools. run_ok records any error as a test failure and hands back the output. The tests
 * cover argument passing, the working folder and search path, exit codes for exits and signals,
 * and both output streams. They also cover large input in both directions, what the child
 * inherits, and how a program name is looked up.
 */
#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "support/fakes.h"

namespace duvuzav::platform {
namespace {

// On failure it returns an empty ProcessOutput, so the test can go on checking after the recorded
// failure.
ProcessOutput run_ok(Command command, std::string_view input = {}) {
  auto output = run_process(command, input);
  EXPECT_TRUE(output) << output.error().full();
  return output ? *output : ProcessOutput{};
}

Command shell(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}}; }

TEST(Process, ArgumentsReachTheChildAsTheyAre) {
  // printf repeats its format for each argument, so every argument prints in its own brackets. The
  // empty one, the space, the shell marks and the star arrive unchanged, so no shell expands them.
  auto output = run_ok(Command{"printf", {"[%s]\\n", "", "a b", "$HOME;&|`x`", "*"}, std::nullopt, "/usr/bin:/bin"});
  EXPECT_EQ(output.out, "[]\n[a b]\n[$HOME;&|`x`]\n[*]\n");
  EXPECT_EQ(output.exit_code, 0);
}

TEST(Process, WorkingFolderAndSearchPathGoToTheChild) {
  test::TempDir folder;
  test::ScopedEnv other("DUVUZAV_PROCESS_TEST", "kept");
  // The given search path becomes the child's PATH, relative element included, while other
  // variables such as the scoped one pass through.
  auto output = run_ok(Command{"sh", {"-c", "pwd; echo \"$PATH\"; echo \"$DUVUZAV_PROCESS_TEST\""}, folder.path(),
                               "/usr/bin:/bin:relative"});
  EXPECT_EQ(output.out, folder.path().string() + "\n/usr/bin:/bin:relative\nkept\n");
}

TEST(Process, ExitCodesAndSignals) {
  EXPECT_EQ(run_ok(shell("exit 3")).exit_code, 3);
  // A child ended by a signal reports 128 plus the signal number: SIGKILL, 9, gives 137.
  EXPECT_EQ(run_ok(shell("kill -9 $$")).exit_code, 128 + 9);
  auto output = run_ok(shell("echo out; echo err >&2; exit 1"));
  EXPECT_EQ(output.out, "out\n");
  EXPECT_EQ(output.err, "err\n");
}

// A child that writes more than a pipe holds before it reads its input would block against a
// parent that writes the whole input first.
TEST(Process, ChildThatTalksBeforeItReadsDoesNotStall) {
  // 4 MiB of input, marked every 4099 bytes so that a lost or reordered chunk changes the echoed
  // output.
  std::string input(4 << 20, 'x');
  for (size_t i = 0; i < input.size(); i += 4099) input[i] = static_cast<char>('a' + i % 26);
  // The child writes 1 MiB to stderr before it reads, then echoes its input through cat.
  // run_process must drain the child's output while it is still writing the input.
  auto output = run_ok(shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; cat"), input);
  EXPECT_EQ(output.out, input);
  EXPECT_EQ(output.err, std::string(1 << 20, 'e'));
  EXPECT_FALSE(output.input_error);
}

TEST(Process, ChildThatStopsReadingEndsTheInputWithoutSigpipe) {
  std::string input(1 << 20, 'x');
  // The child reads 10 bytes and exits, so the rest of the 1 MiB input meets a closed pipe. This
  // shows up as EPIPE in input_error, with no SIGPIPE left pending in the parent.
  auto output = run_ok(shell("head -c 10 >/dev/null; echo done"), input);
  EXPECT_EQ(output.out, "done\n");
  EXPECT_EQ(output.input_error, EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Process, ChildInheritsOnlyItsThreeStreamsAndDefaultSignals) {
  // The duplicate at 200 or above lacks close-on-exec, so only run_process itself can keep it from
  // the child.
  int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 200);  // without close-on-exec
  ASSERT_GE(leaked, 200);
  // The parent ignores SIGPIPE while the child starts, to check that the child still begins with
  // default dispositions.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  auto output = run_ok(shell("cd /proc/$$/fd && echo *; grep SigIgn /proc/$$/status"));
  std::signal(SIGPIPE, previous);
  ::close(leaked);
  // 3 is the folder being listed.
  EXPECT_EQ(output.out.substr(0, output.out.find('\n')), "0 1 2 3") << output.out;
  // SIGPIPE is bit 13 of the ignored-signal mask; the shell ignores nothing else here.
  EXPECT_NE(output.out.find("SigIgn:\t0000000000000000"), std::string::npos) << output.out;
}

TEST(Process, ProgramLookup) {
  test::TempDir root;
  auto make = [&](const std::string& relative, unsigned mode) {
    std::filesystem::create_directories((root / relative).parent_path());
    ASSERT_TRUE(files::write(root / relative, "#!/bin/sh\n", mode));
  };
  make("plain/tool", 0644);     // not executable
  make("dir/tool/inner", 0755);  // "tool" is a folder here
  make("first/tool", 0755);
  make("second/tool", 0755);
  std::string base = root.path().string();
  // Before first, the search meets an empty element, a relative one, a missing folder, a
  // non-executable file and a folder named tool. Each must be passed over.
  std::string search = ":relative:" + base + "/missing:" + base + "/plain:" + base + "/dir:" + base + "/first:" + base +
                       "/second";
  EXPECT_EQ(find_program("tool", search), root / "first/tool");
  EXPECT_EQ(find_program("tool", base + "/second"), root / "second/tool");
  EXPECT_EQ(find_program("tool", base + "/plain:" + base + "/dir"), std::nullopt);
  // A name with a slash, an empty name and .. are never looked up.
  EXPECT_EQ(find_program("first/tool", base), std::nullopt);
  EXPECT_EQ(find_program("", base + "/first"), std::nullopt);
  EXPECT_EQ(find_program("..", base + "/first"), std::nullopt);
  {  // the current folder is never searched, through an empty or a relative element
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(root / "first");
    EXPECT_EQ(find_program("tool", ":.:relative"), std::nullopt);
    std::filesystem::current_path(saved);
  }
  // When the only search folder holds no executable tool, run_process fails with ENOENT's message.
  auto missing = run_process(Command{"tool", {}, std::nullopt, base + "/plain"}, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), Error::from_errno(ENOENT).message());
}

}  // namespace
}  // namespace duvuzav::platform
