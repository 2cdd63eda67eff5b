#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/setup.h"
#include "cloud/sync_soon.h"
#include "core/files.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav::app {
namespace {

using Requests = std::vector<std::string>;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clear_data_dir();
    app->add_windows();
    shell.runtime.task = [this](std::function<void()> work) {
      steps.push_back("task");
      work();
    };
    // The first workspace sync waits for good: nothing here may reach a network.
    cloud::set_sync_wait([](uint64_t) { std::this_thread::sleep_for(std::chrono::hours(1)); });
    parts.build_tray = [this]() -> Result<void> {
      steps.push_back("tray");
      return {};
    };
    parts.exit = [this](int code) { exits.push_back(code); };
    parts.ensure_vad = [this] { steps.push_back("vad"); };
    parts.spawn_detector = [this] { steps.push_back("detector"); };
    parts.start_updates = [this] { steps.push_back("updates"); };
  }

  std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
  Shell shell{app, std::make_shared<AppState>()};
  SetupParts parts;
  std::vector<std::string> steps;
  std::vector<int> exits;
  test::TempDir config;
  test::ScopedEnv config_home{"XDG_CONFIG_HOME", config.path().string()};
};

TEST_F(Setup, StartsEverythingInOrderAndEndsInterruptedMeetings) {
  ASSERT_TRUE(store::save_meeting({{"id", "crashed"}, {"status", "live"}, {"title", "t"}, {"entries", Json::array()}}));
  ASSERT_TRUE(store::save_meeting({{"id", "done"}, {"status", "ended"}, {"title", "t"}, {"endedAt", 5}}));
  auto listener = claim_instance(0);
  ASSERT_TRUE(listener);
  uint16_t port = listener->port();

  ASSERT_TRUE(setup(shell, std::move(listener), false, parts));
  EXPECT_EQ(steps, (Requests{"tray", "task", "vad", "detector", "updates"}));
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "unminimize main", "focus main"}));
  EXPECT_TRUE(cloud::sync_pending());

  Json crashed = store::get_meeting("crashed").value().value();
  EXPECT_EQ(crashed["status"], "ended");
  EXPECT_FALSE(crashed.contains("endedAt"));
  EXPECT_EQ(store::get_meeting("done").value().value()["endedAt"], 5);

  // The browsers can find the extension host.
  EXPECT_TRUE(files::exists(store::data_dir() / "native-host.json"));
  EXPECT_TRUE(files::exists(config / "chromium/NativeMessagingHosts/app.duvuzav.desktop.json"));

  // A second start brings the main window forward.
  signal_running_instance(port);
  for (int i = 0; i < 1000 && app->window_requests().size() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(app->window_requests().size(), 6u);
  EXPECT_EQ(app->window_requests().back(), "focus main");
}

TEST_F(Setup, BackgroundStartsHiddenAndFailuresEndOrSkip) {
  // The per-user configuration folder is a file: registration fails, is logged and skipped.
  ASSERT_TRUE(files::write(config / "chromium", "in the way"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(shell, std::nullopt, true, parts));
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[native] register failed: "), std::string::npos) << logged;
  EXPECT_TRUE(app->window_requests().empty());

  steps.clear();
  parts.build_tray = []() -> Result<void> { return fail("no notification area"); };
  auto failed = setup(shell, std::nullopt, true, parts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no notification area");
  EXPECT_TRUE(steps.empty());  // nothing of the background work started
}

TEST_F(Setup, TrayMenu) {
  tray_action(shell, "open", parts.exit);
  tray_action(shell, "live", parts.exit);  // not recording: the main window
  tray_action(shell, "Open", parts.exit);  // not an item
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "unminimize main", "focus main", "show main",
                                              "unminimize main", "focus main"}));

  // A start that fails (no speech model here) tells the pages and brings up the main window.
  tray_action(shell, "start", parts.exit);
  auto errors = app->named("app-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].json()->get<std::string>(), "ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง — เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน");
  EXPECT_EQ(app->window_requests().back(), "focus main");

  // Quit with nothing recording ends with code 0, from its own thread.
  std::atomic<int> code = -1;
  tray_action(shell, "quit", [&code](int given) { code = given; });
  for (int i = 0; i < 1000 && code == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace duvuzav::app
