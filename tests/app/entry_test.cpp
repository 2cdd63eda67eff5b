/*
 * Tests the program's entry helpers: choosing the mode from the arguments, finding the background
 * flag, fixing up the environment after a 32-bit parent, and the crash handlers. Each crash case
 * runs in a death-test child, which must exit with code 101 and leave a log record of a set shape.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

#include "app/entry.h"
#include "core/crash.h"
#include "core/files.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using app::Mode;

TEST(Entry, ModeComesFromTheFirstArgumentOnly) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  } cases[] = {
      {{"duvuzav"}, Mode::desktop},
      {{"duvuzav", "chrome-extension://"}, Mode::extension_host},
      {{"duvuzav", "chrome-extension://abc/", "x"}, Mode::extension_host},
      {{"duvuzav", "chrome-extension:/"}, Mode::desktop},
      {{"duvuzav", "Chrome-extension://abc/"}, Mode::desktop},
      {{"duvuzav", "--background"}, Mode::desktop},
      {{"duvuzav", "--no-such-flag"}, Mode::desktop},
      {{"duvuzav", "x", "chrome-extension://abc/"}, Mode::desktop},
  };
  for (const auto& c : cases) EXPECT_EQ(app::choose_mode(c.args), c.mode) << c.args.back();
  // The background flag is found at any position, even the first, but its case must match exactly.
  EXPECT_TRUE(app::has_background_flag({"--background"}));
  EXPECT_TRUE(app::has_background_flag({"duvuzav", "x", "--background"}));
  EXPECT_FALSE(app::has_background_flag({"duvuzav", "--Background"}));
}

TEST(Entry, EnvironmentFixUpOnlyWhenTheParentWas32Bit) {
  test::ScopedEnv wow("PROCESSOR_ARCHITEW6432", std::nullopt);
  test::ScopedEnv program("ProgramW6432", "C:\\Program Files");
  test::ScopedEnv files("ProgramFiles", "C:\\Program Files (x86)");
  test::ScopedEnv common("CommonProgramW6432", std::nullopt);
  test::ScopedEnv arch("PROCESSOR_ARCHITECTURE", "x86");
  // With PROCESSOR_ARCHITEW6432 absent, nothing changes and ProgramFiles keeps the 32-bit folder.
  app::fix_environment();
  EXPECT_STREQ(std::getenv("ProgramFiles"), "C:\\Program Files (x86)");

  ::setenv("PROCESSOR_ARCHITEW6432", "AMD64", 1);
  // Once PROCESSOR_ARCHITEW6432 is set, its value replaces PROCESSOR_ARCHITECTURE and it is
  // removed. ProgramFiles then takes ProgramW6432's value.
  app::fix_environment();
  EXPECT_STREQ(std::getenv("PROCESSOR_ARCHITECTURE"), "AMD64");
  EXPECT_EQ(std::getenv("PROCESSOR_ARCHITEW6432"), nullptr);
  EXPECT_STREQ(std::getenv("ProgramFiles"), "C:\\Program Files");
  EXPECT_STREQ(std::getenv("ProgramW6432"), "C:\\Program Files");
}

// Faults and failures that no code of ours catches: a record, then exit code 101.
TEST(Entry, FatalSignalsAndUncaughtFailuresAreRecorded) {
  // The threadsafe style re-runs the test binary for each death test, which matters because the
  // third case starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::function<void()> fail;
    std::string thread, message;
  } cases[] = {
      {[] { std::raise(SIGSEGV); }, "main", "SIGSEGV (invalid memory access)"},
      {[] { std::abort(); }, "main", "SIGABRT (aborted)"},
      {[] { std::thread([] { throw std::runtime_error("lost"); }).join(); }, "?", "lost"},
  };
  for (const auto& c : cases) {
    auto log = std::filesystem::path(testing::TempDir()) / "duvuzav-entry-crash.log";
    // Removed first so that each case reads only the record its own child wrote.
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
          crash::set_log_path(log.string());
          crash::mark_main_thread();
          crash::install_handlers();
          c.fail();
        },
        testing::ExitedWithCode(101), "panicked at");
    std::string text = files::read(log).value_or("");
    // After mark_main_thread, the main thread is named "main". The thread started by the third
    // case is reported as "?".
    std::string head = "] v0.2.5 thread '" + c.thread + "': panicked at ";
    // The record begins with a bracketed positive number.
    EXPECT_TRUE(std::regex_search(text, std::regex("^\\[[1-9][0-9]*\\] "))) << text;
    EXPECT_NE(text.find(head), std::string::npos) << text;
    // The message sits on a line of its own, right after the line that ends with the location's
    // colon.
    EXPECT_NE(text.find(":\n" + c.message + "\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("]\n\n")) << text;  // the backtrace's last frame, then one blank line
  }
}

}  // namespace
}  // namespace duvuzav
