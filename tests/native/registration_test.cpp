// Registration as the native-messaging host: the five manifests, their exact text, and reruns.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.h"
#include "native/registration.h"
#include "support/fakes.h"

namespace duvuzav::native {
namespace {

std::string expected_manifest(const std::string& path) {
  return "{\n"
         "  \"allowed_origins\": [\n"
         "    \"chrome-extension://pakdmhefcoblgjinhdpamfeklcbjgoni/\",\n"
         "    \"chrome-extension://hmcbalpkejofdngihacpmnkbljgefodp/\"\n"
         "  ],\n"
         "  \"description\": \"Duvuzav! desktop bridge\",\n"
         "  \"name\": \"app.duvuzav.desktop\",\n"
         "  \"path\": \"" + path + "\",\n"
         "  \"type\": \"stdio\"\n"
         "}";
}

// Every file under the folder with its content, in path order.
std::vector<std::pair<std::string, std::string>> tree(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      out.emplace_back(entry.path().lexically_relative(folder).string(), files::read(entry.path()).value_or("?"));
  std::sort(out.begin(), out.end());
  return out;
}

const char* const BROWSER_FILES[] = {
    "config/google-chrome/NativeMessagingHosts/app.duvuzav.desktop.json",
    "config/microsoft-edge/NativeMessagingHosts/app.duvuzav.desktop.json",
    "config/BraveSoftware/Brave-Browser/NativeMessagingHosts/app.duvuzav.desktop.json",
    "config/chromium/NativeMessagingHosts/app.duvuzav.desktop.json",
};

struct Registering : ::testing::Test {
  test::TempDir root;
  Registration where{root / "Program (x86) 100% & more!" / "duvuzav", root / "data", root / "config"};
  void SetUp() override { std::filesystem::create_directories(where.data_dir); }
};

TEST_F(Registering, WritesTheFiveManifestsAndRerunsChangeNothingElse) {
  // A browser's folder that exists already with a file of its own.
  std::filesystem::create_directories(root / "config/chromium/NativeMessagingHosts");
  ASSERT_TRUE(files::write(root / "config/chromium/NativeMessagingHosts/other.host.json", "{}"));

  ASSERT_TRUE(register_at(where));
  // The path is used as it is, whatever punctuation it holds: browsers start it without a shell.
  std::string text = expected_manifest(where.executable.string());
  std::vector<std::pair<std::string, std::string>> expected = {{"data/native-host.json", text}};
  for (const char* file : BROWSER_FILES) expected.emplace_back(file, text);
  expected.emplace_back("config/chromium/NativeMessagingHosts/other.host.json", "{}");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(root.path()), expected);

  // A stale manifest is replaced; a rerun leaves the same files with the same content.
  ASSERT_TRUE(files::write(root / BROWSER_FILES[1], "old"));
  ASSERT_TRUE(register_at(where));
  EXPECT_EQ(tree(root.path()), expected);
  EXPECT_FALSE(std::filesystem::exists(where.data_dir / "host"));
}

TEST_F(Registering, PathsAreEscapedAsJsonAndMustBeText) {
  where.executable = root / "a\"b\\c" / "duvuzav";
  ASSERT_TRUE(register_at(where));
  auto written = files::read(where.data_dir / "native-host.json").value();
  EXPECT_EQ(Json::parse(written)["path"], where.executable.string());
  EXPECT_NE(written.find("a\\\"b\\\\c"), std::string::npos);

  where.executable = root / "bad\xff" / "duvuzav";
  auto refused = register_at(where);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("the executable's path is not valid UTF-8")) << refused.error().full();
}

TEST_F(Registering, TheFirstFailureStopsTheRun) {
  // Edge's folder cannot be made: Chrome stays registered, Brave and Chromium are not touched.
  std::filesystem::create_directories(root / "config");
  ASSERT_TRUE(files::write(root / "config/microsoft-edge", "a file in the way"));
  auto result = register_at(where);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::filesystem::exists(root / BROWSER_FILES[0]));
  EXPECT_FALSE(std::filesystem::exists(root / BROWSER_FILES[2]));
  EXPECT_FALSE(std::filesystem::exists(root / BROWSER_FILES[3]));

  // The manifest in the data folder cannot be written: no browser is touched.
  std::filesystem::remove_all(root / "config");
  where.data_dir = root / "missing";
  EXPECT_FALSE(register_at(where));
  EXPECT_FALSE(std::filesystem::exists(root / "config"));
}

TEST(Registration, TheRunningExecutableIsTheHost) {
  test::TempDir config;
  test::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
  test::clear_data_dir();
  ASSERT_TRUE(register_host());
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  auto written = files::read(config / "google-chrome/NativeMessagingHosts/app.duvuzav.desktop.json");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, expected_manifest(self.string()));
  EXPECT_EQ(files::read(test::test_data_dir() / "native-host.json").value_or(""), *written);
}

}  // namespace
}  // namespace duvuzav::native
