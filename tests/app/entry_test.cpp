#include <gtest/gtest.h>

#include "app/entry.h"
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
  app::fix_environment();
  EXPECT_STREQ(std::getenv("ProgramFiles"), "C:\\Program Files (x86)");

  ::setenv("PROCESSOR_ARCHITEW6432", "AMD64", 1);
  app::fix_environment();
  EXPECT_STREQ(std::getenv("PROCESSOR_ARCHITECTURE"), "AMD64");
  EXPECT_EQ(std::getenv("PROCESSOR_ARCHITEW6432"), nullptr);
  EXPECT_STREQ(std::getenv("ProgramFiles"), "C:\\Program Files");
  EXPECT_STREQ(std::getenv("ProgramW6432"), "C:\\Program Files");
}

}  // namespace
}  // namespace duvuzav
