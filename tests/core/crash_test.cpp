/*
 * Checks the crash reporter in three situations. A fatal failure on the marked main thread writes
 * a log record and exits with 101. A failure escaping a worker thread is recorded while the
 * process goes on. A log that cannot be opened still leaves the report on standard error. Tests
 * set a log path first and reset it to empty afterwards, because the setting outlives a single
 * test.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/crash.h"
#include "core/files.h"
#include "core/thread.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

// One record: "[<ms>] v0.2.5 thread '<name>': <report>\n<backtrace>\n\n".
void expect_record(const std::string& log, const std::string& thread, const std::string& message) {
  // The regex is anchored at the start, so the record must come first in the log: group 1 requires
  // a nonzero stamp with no leading zero, and group 2 captures the thread name.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(^\[([1-9][0-9]*)\] v0\.2\.5 thread '([^']*)': panicked at )")))
      << log;
  EXPECT_EQ(match[2], thread);
  EXPECT_NE(log.find(":\n" + message + "\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\n\n"));
}

TEST(Crash, FatalFailureOnTheMainThreadWritesARecordAndExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test re-runs this body in a fresh process, so the path must not depend on the process.
  auto log = std::filesystem::path(testing::TempDir()) / "duvuzav-crash-main.log";
  std::filesystem::remove(log);
  EXPECT_EXIT(
      {
        crash::set_log_path(log.string());
        crash::mark_main_thread();
        crash::fatal("boom");
      },
      testing::ExitedWithCode(101), "thread 'main' panicked at .*\nboom");
  expect_record(files::read(log).value_or(""), "main", "boom");
}

TEST(Crash, FailureEscapingAThreadIsRecordedAndTheProcessGoesOn) {
  test::TempDir folder;
  auto log = folder / "crash.log";
  crash::set_log_path(log.string());
  spawn("worker", [] { throw std::runtime_error("bad state"); }).join();
  // A plain std::thread has no name, so its record shows '?' as checked below.
  std::thread([] { crash::record(crash::report("unnamed")); }).join();
  std::string text = files::read(log).value_or("");
  expect_record(text, "worker", "bad state");
  EXPECT_NE(text.find("thread '?': panicked at"), std::string::npos);
  crash::set_log_path("");
}

TEST(Crash, UnwritableLogStillReports) {
  crash::set_log_path("/nonexistent-folder/crash.log");
  testing::internal::CaptureStderr();
  crash::record(crash::report("quiet"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("quiet"), std::string::npos);
  crash::set_log_path("");
}

}  // namespace
}  // namespace duvuzav
