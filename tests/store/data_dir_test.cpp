/*
 * Tests the data folder: how its location is resolved from the environment, the user's
 * environment.d file and a fallback, that it is fixed once per process and kept private (0700),
 * and how the web view's folders are chosen and migrated. It also checks write_atomic, which
 * writes JSON through a temporary file, renames it into place and then syncs the folder. Tests
 * that depend on the once-per-process folder run their body inside EXPECT_EXIT, so a child process
 * starts with no folder chosen yet.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "core/files.h"
#include "store/data_dir.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Returns only the permission bits; if stat fails, the zero-initialised struct makes the result 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(DataDir, ResolutionOrder) {
  TempDir config;
  std::filesystem::create_directories(config / "environment.d");
  ScopedEnv xdg_config("XDG_CONFIG_HOME", config.path().string());
  ScopedEnv xdg_data("XDG_DATA_HOME", "/home/someone/.local/share");
  auto write_user_env = [&](const std::string& body) {
    // Each call overwrites the file, so every case below sees only the body it writes.
    std::ofstream(config / "environment.d" / "50-duvuzav.conf") << body;
  };

  {  // the process variable wins, even when empty
    ScopedEnv data("DUVUZAV_DATA", "");
    write_user_env("DUVUZAV_DATA=/from/user/env\n");
    EXPECT_EQ(store::resolve_data_dir(std::filesystem::path("/fallback")), "");
  }
  ScopedEnv no_data("DUVUZAV_DATA", std::nullopt);
  // Comment lines are skipped, and the double quotes around the value are stripped.
  write_user_env("# comment\nDUVUZAV_DATA=\"/from/user/env\"\n");
  EXPECT_EQ(store::resolve_data_dir(std::filesystem::path("/fallback")), "/from/user/env");
  write_user_env("DUVUZAV_DATA=\n");  // empty user value is skipped
  EXPECT_EQ(store::resolve_data_dir(std::filesystem::path("/fallback")), "/fallback");
  // With no fallback, the folder comes from XDG_DATA_HOME plus the app's id.
  EXPECT_EQ(store::resolve_data_dir(std::nullopt), "/home/someone/.local/share/app.duvuzav.desktop");
}

// Run in a fresh process (the folder is set once per process).
bool first_folder_stays() {
  TempDir first;
  TempDir second;
  ScopedEnv data("DUVUZAV_DATA", (first / "lazy").string());
  auto lazy = store::data_dir();  // before any init: resolved without fallback, and created
  // Lazy resolution creates meetings and models inside the folder and makes the folder 0700.
  bool ok = lazy == first / "lazy" && std::filesystem::is_directory(first / "lazy" / "meetings") &&
            std::filesystem::is_directory(first / "lazy" / "models") && mode_of(first / "lazy") == 0700;
  ok = ok && store::init_with_dir(second / "other").has_value();
  // A later init still succeeds and creates the folders it is given, but data_dir keeps returning
  // the first folder.
  ok = ok && std::filesystem::is_directory(second / "other" / "models") && store::data_dir() == lazy;
  ok = ok && store::init(std::filesystem::path(second / "shell")).has_value() && store::data_dir() == lazy;
  return ok;
}

bool init_reports_the_system_error() {
  TempDir folder;
  std::ofstream(folder / "file") << "x";
  auto result = store::init_with_dir(folder / "file" / "data");
  // The message carries the system's text and its errno, here "(os error 20)" for a path that runs
  // through a regular file.
  return !result && result.error().message() == "Not a directory (os error 20)";
}

TEST(DataDir, FirstFolderStaysAndFoldersArePrivate) {
  // The threadsafe style re-runs the test binary for the child, so a data folder chosen by earlier
  // tests in this process does not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(first_folder_stays() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(DataDir, InitReportsTheSystemError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(init_reports_the_system_error() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Whatever made them first (the web view used to, with the usual 0755), a start leaves the data
// folder and its folders private.
TEST(DataDir, FoldersThatExistAlreadyAreMadePrivate) {
  test::test_data_dir();  // the process keeps its own folder; this one is only made
  TempDir home;
  const char* folders[] = {"data", "data/meetings", "data/models", "data/audio"};
  for (const char* folder : folders) {
    std::filesystem::create_directories(home / folder);
    ::chmod((home / folder).c_str(), 0755);
  }
  // Every folder in the list, existing ones included, is switched from 0755 to 0700.
  ASSERT_TRUE(store::init_with_dir(home / "data"));
  for (const char* folder : folders) EXPECT_EQ(mode_of(home / folder), 0700u) << folder;
}

TEST(DataDir, TheWebViewKeepsItsStorageAndCacheInPrivateFoldersOfTheirOwn) {
  TempDir home;
  ScopedEnv user_home("HOME", home.path().string());
  ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  ScopedEnv state_home("XDG_STATE_HOME", std::nullopt);
  ScopedEnv cache_home("XDG_CACHE_HOME", (home / "cache").string());
  // What the web view kept in the data home before: the pages' local storage moves along.
  auto before = home / ".local/share/app.duvuzav.desktop/localstorage";
  std::filesystem::create_directories(before);
  std::ofstream(before / "app_0.localstorage") << "theme";
  std::filesystem::create_directories(home / "cache/app.duvuzav.desktop");
  ::chmod((home / "cache/app.duvuzav.desktop").c_str(), 0755);

  auto folders = store::webview_folders();
  ASSERT_TRUE(folders && *folders);
  // With XDG_STATE_HOME unset, storage falls back to ~/.local/state; the cache follows
  // XDG_CACHE_HOME.
  EXPECT_EQ((*folders)->storage, home / ".local/state/app.duvuzav.desktop");
  EXPECT_EQ((*folders)->cache, home / "cache/app.duvuzav.desktop");
  EXPECT_EQ(mode_of((*folders)->storage), 0700u);
  EXPECT_EQ(mode_of((*folders)->cache), 0700u);
  EXPECT_EQ(files::read((*folders)->storage / "localstorage/app_0.localstorage").value_or(""), "theme");
  EXPECT_FALSE(std::filesystem::exists(before));

  // Without a home folder the web view is left to its own choice.
  ScopedEnv no_home("HOME", std::nullopt);
  // The result is a success holding no folders, not an error.
  EXPECT_FALSE(store::webview_folders().value());
}

TEST(WriteAtomic, FileFormat) {
  TempDir folder;
  auto target = folder / "settings.json";
  Json value = {{"zeta", {{"b", 1}, {"a", {{"y", true}, {"x", nullptr}}}}},
                {"alpha", "ฉัน \"q\""},
                {"list", Json::array({1, 2.5, Json::object(), Json::array()})}};
  ASSERT_TRUE(store::write_atomic(target, value));
  auto written = files::read(target);
  ASSERT_TRUE(written);
  // Keys come out sorted at every level and indented by two spaces. Non-ASCII text is kept as is,
  // and there is no trailing newline.
  EXPECT_EQ(*written,
            "{\n"
            "  \"alpha\": \"ฉัน \\\"q\\\"\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"zeta\": {\n"
            "    \"a\": {\n"
            "      \"x\": null,\n"
            "      \"y\": true\n"
            "    },\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.tmp"));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(store::temporary_path(folder / "abc.json"), folder / "abc.json.tmp");
  // .tmp is added after an existing extension; a path with no extension gets .json.tmp.
  EXPECT_EQ(store::temporary_path(folder / "noext"), folder / "noext.json.tmp");
}

// Once a write returns it lasts: the file is renamed into place, then its folder is synced, so a power
// cut cannot keep a later write and lose this one.
TEST(WriteAtomic, TheFolderIsSyncedAfterTheRename) {
  TempDir folder;
  std::vector<std::pair<std::string, std::filesystem::path>> steps;
  store::test_hooks::watch_writes(
      [&](std::string_view step, const std::filesystem::path& path) { steps.emplace_back(step, path); });
  const bool written = store::write_atomic(folder / "state.json", Json::object()).has_value();
  // The hook is cleared before the asserts because it holds the local steps vector by reference,
  // and a later write would otherwise reach a destroyed vector.
  store::test_hooks::watch_writes({});
  ASSERT_TRUE(written);
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, std::filesystem::path>>{
                       {"renamed", folder / "state.json"}, {"folder synced", folder.path()}}));
}

TEST(WriteAtomic, ConcurrentWritersOfOneTargetLeaveOneCompleteFile) {
  TempDir folder;
  auto target = folder / "state.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        // Each writer's payload is 1000 + 100·w long, so a file mixing two writers' data would
        // fail the length check at the end.
        Json value = {{"writer", w}, {"payload", std::string(1000 + w * 100, 'x')}};
        ASSERT_TRUE(store::write_atomic(target, value));
      }
    });
  for (auto& writer : writers) writer.join();
  auto parsed = json::parse(*files::read(target));
  ASSERT_TRUE(parsed);
  int w = (*parsed)["writer"];
  EXPECT_EQ((*parsed)["payload"].get<std::string>().size(), 1000u + w * 100);
}

}  // namespace
}  // namespace duvuzav
