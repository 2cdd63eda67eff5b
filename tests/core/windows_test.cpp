#include <gtest/gtest.h>

#include "core/windows.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using Requests = std::vector<std::string>;

TEST(Windows, ShowLivePlacesAHiddenWindowAndLeavesAVisibleOneWhereTheUserPutIt) {
  test::RecordingAppHandle app;
  app.add_windows();
  app.work_area = AppHandle::Rect{1920, 0, 2560, 1400};  // a second monitor is the primary one
  app.windows["live"].x = 5;
  show_live(app);
  EXPECT_EQ(app.windows["live"].x, 1920 + 2560 - 400 - 24);
  EXPECT_EQ(app.windows["live"].y, 1400 - 300 - 24);
  EXPECT_EQ(app.window_requests(), (Requests{"move live", "show live", "unminimize live"}));  // never focus

  app.windows["live"].x = 100;  // moved by the user while visible
  show_live(app);
  EXPECT_EQ(app.windows["live"].x, 100);

  // Without a monitor or a size the position stays as it was.
  hide_live(app);
  app.work_area.reset();
  app.requests.clear();
  show_live(app);
  EXPECT_EQ(app.window_requests(), (Requests{"show live", "unminimize live"}));
}

TEST(Windows, MainWindowAndCommands) {
  test::RecordingAppHandle app;
  app.add_windows();
  show_main(app, "m-1");
  show_main(app, std::nullopt);
  show_live_window(app);
  EXPECT_EQ(app.window_requests(), (Requests{"show main", "unminimize main", "focus main", "show main",
                                             "unminimize main", "focus main", "move live", "show live",
                                             "unminimize live", "focus live"}));
  auto opened = app.named("open-meeting");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].window, "main");
  EXPECT_EQ(*opened[0].payload, R"({"id":"m-1","summarize":false})");

  // No windows (a tool, or before the shell made them): nothing happens but the event.
  test::RecordingAppHandle bare;
  open_main(bare, OpenMeeting{"m-2", true});
  show_live_window(bare);
  hide_live(bare);
  EXPECT_TRUE(bare.window_requests().empty());
  EXPECT_EQ(*bare.named("open-meeting").at(0).payload, R"({"id":"m-2","summarize":true})");
}

}  // namespace
}  // namespace duvuzav
