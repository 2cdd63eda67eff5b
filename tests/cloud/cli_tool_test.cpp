// The developer flags of the local AI engines.
#include <gtest/gtest.h>
#include <regex>

#include "cloud/cli.h"
#include "core/crash.h"
#include "core/files.h"
#include "support/fakes.h"

namespace duvuzav::cli {
namespace {

struct CliTool : ::testing::Test {
  void SetUp() override {
    // The "threadsafe" style runs each death test in a fresh run of the test binary, so
    // EXPECT_EXIT does not fork a process that may hold other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::clear_data_dir();
    std::filesystem::create_directories(bin);
    // The script saves its input to the test folder and prints an answer with spaces around it, to
    // show that trimming happens.
    ASSERT_TRUE(files::write(bin / "claude", "#!/bin/sh\ncat > " + (folder / "stdin").string() + "\necho ' the answer '\n",
                             0755));
    ASSERT_TRUE(files::write(folder / "prompt.txt", "ข้อความประชุม"));
  }
  void run(std::vector<std::string> args) {
    args.insert(args.begin(), {"duvuzav", "--summarize-cli"});
    // Crash records go into this test's folder instead of beside the test binary.
    crash::set_log_path((folder / "crash.log").string());
    summarize_cli_tool(args);
  }

  test::TempDir folder;
  std::filesystem::path bin = folder / "bin";
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  test::ScopedEnv home{"HOME", folder.path().string()};
  test::ScopedEnv data{"DUVUZAV_DATA", test::test_data_dir().string()};
};

TEST_F(CliTool, PrintsTheAnswerAndTheTimeTaken) {
  testing::internal::CaptureStdout();
  run({"claude-cli", (folder / "prompt.txt").string()});
  std::string out = testing::internal::GetCapturedStdout();
  // The trimmed answer is followed by a "---" line with the time taken to one decimal.
  EXPECT_TRUE(std::regex_match(out, std::regex("the answer\n--- [0-9]+\\.[0-9]s\n"))) << out;
  EXPECT_EQ(files::read(folder / "stdin").value_or(""), std::string(SUMMARIZE_TOOL_SYSTEM) + "\n\n---\n\nข้อความประชุม");
  // Pins the byte length of the fixed system text sent ahead of the prompt.
  EXPECT_EQ(std::string_view(SUMMARIZE_TOOL_SYSTEM).size(), 201u);
}

TEST_F(CliTool, UsageAndToolFailures) {
  std::string prompt = (folder / "prompt.txt").string();
  // Usage failures exit with 101, and unknown engines exit with 1; each pattern is matched against
  // the child's stderr.
  EXPECT_EXIT(run({}), testing::ExitedWithCode(101), "usage: --summarize-cli <engine> <prompt.txt>");
  EXPECT_EXIT(run({"claude-cli"}), testing::ExitedWithCode(101), "prompt file");
  EXPECT_EXIT(run({"claude-cli", (folder / "missing.txt").string()}), testing::ExitedWithCode(101),
              "read prompt: No such file or directory");
  EXPECT_EXIT(
      {
        ::unsetenv("DUVUZAV_DATA");
        run({"claude-cli", prompt});
      },
      testing::ExitedWithCode(101), "set DUVUZAV_DATA");
  EXPECT_EXIT(run({"Claude-cli", prompt}), testing::ExitedWithCode(1), "error: unknown engine Claude-cli");
}

}  // namespace
}  // namespace duvuzav::cli
