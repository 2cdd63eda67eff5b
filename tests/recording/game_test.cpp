/*
 * Tests how the program decides that a full-screen game is in front: game::judge on made-up window
 * facts, the exclude list, the choice of nearest monitor, FrontCache's cached and timed answers,
 * the wait loop, reading a process's executable path, and game::check against a live X display.
 * The unit tests build ForegroundWindow values from one helper and change a field or two per case.
 * The X11 test drives its own XCB client, which creates windows carrying the properties a window
 * manager and a game would set and writes the root's _NET_ACTIVE_WINDOW itself. That only works
 * when no window manager runs, and each show() replaces the one active window, so those cases run
 * in order inside a single test.
 */
#include "recording/game.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "recording/services.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using platform::ForegroundWindow;
using platform::Rect;

// The single monitor every window() fact carries. Rectangles are given as left, top, right and
// bottom edges, as the second monitor {1920, 0, 3840, 1080} in the nearest-monitor test shows.
const Rect kMonitor{0, 0, 1920, 1080};

// Facts for a window of pid 42 on kMonitor; every other field keeps its default, so the cases
// below copy this and change only what they test.
ForegroundWindow window(Rect rect) {
  ForegroundWindow facts;
  facts.pid = 42;
  facts.rect = rect;
  facts.monitors = {kMonitor};
  return facts;
}

TEST(Game, JudgesTheWindowInFront) {
  auto borderless = window({0, 0, 1920, 1080});
  auto maximised = borderless;
  maximised.title_bar = true;
  auto state_only = window({100, 100, 300, 300});  // the window manager has not resized it yet
  state_only.fullscreen_state = true;
  auto exclusive = borderless;
  exclusive.bypass_compositor = true;
  // Bypassing the compositor alone is not enough: an 800 by 600 window on a 1920 by 1080 monitor
  // does not cover it, so the case expects no game.
  auto exclusive_small = window({0, 0, 800, 600});
  exclusive_small.bypass_compositor = true;
  auto no_rect = borderless;
  no_rect.rect.reset();
  auto no_monitors = borderless;
  no_monitors.monitors.clear();
  // Reaches 8 px past every edge of the monitor; covering more than the monitor still counts as
  // covering it.
  auto overhanging = window({-8, -8, 1928, 1088});

  // `expected` is the lower-cased file name of `path` when a game is judged in front, "?" when the
  // window qualifies but its executable is unknown, and nullopt otherwise.
  struct Case {
    const char* name;
    std::optional<ForegroundWindow> window;
    std::optional<std::string> path;
    std::optional<std::string> expected;
  } cases[] = {
      {"no window", std::nullopt, "/usr/games/game", std::nullopt},
      {"borderless game", borderless, "/home/u/Games/Game", "game"},
      {"windows path", borderless, "C:\\Games\\GAME.EXE", "game.exe"},
      {"maximised with a title bar", maximised, "/usr/games/game", std::nullopt},
      {"normal window", window({10, 10, 800, 600}), "/usr/games/game", std::nullopt},
      {"overhanging the monitor", overhanging, "/usr/games/game", "game"},
      {"full-screen state", state_only, "/usr/games/game", "game"},
      {"browser", borderless, "/opt/google/chrome/chrome", std::nullopt},
      {"browser by its Debian name", borderless, "/usr/lib/firefox-esr/firefox-esr", std::nullopt},
      {"presentation", borderless, "/usr/lib/libreoffice/program/soffice.bin", std::nullopt},
      {"this program", borderless, "/usr/bin/duvuzav", std::nullopt},
      {"unknown process", borderless, std::nullopt, "?"},
      {"exclusive browser counts", exclusive, "/usr/bin/Zoom", "zoom"},
      {"exclusive, unknown process", exclusive, std::nullopt, "?"},
      {"exclusive but not full screen", exclusive_small, "/usr/games/game", std::nullopt},
      {"window place unknown", no_rect, "/usr/games/game", std::nullopt},
      {"monitors unknown", no_monitors, "/usr/games/game", std::nullopt},
  };
  // The case name is streamed into the failure message so a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(game::judge(c.window, c.path), c.expected) << c.name;
}

TEST(Game, ExcludeListMatchesLinuxNamesWithExeAdded) {
  // Excluded names match as given or with a single ".exe" added, so "explorer.exe" counts.
  for (const char* name : {"chrome", "zoom", "slack", "discord", "explorer.exe", "duvuzav", "duvuzav-desktop"})
    EXPECT_TRUE(game::excluded(name)) << name;
  // A doubled ".exe", another suffix and the empty string must not match.
  for (const char* name : {"game", "chrome.exe.exe", "zoom.sh", ""}) EXPECT_FALSE(game::excluded(name)) << name;
}

TEST(Game, NearestMonitorIsTheMostOverlappedElseTheClosest) {
  // The second monitor sits to the right of the first and the third below it, narrower.
  std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {0, 1080, 1280, 2104}};
  // Overlaps the first monitor by a 20 px wide strip (1900 to 1920) and the second by 480 px (1920
  // to 2400), so the second wins.
  EXPECT_EQ(game::nearest_monitor({1900, 0, 2400, 500}, monitors), monitors[1]);
  EXPECT_EQ(game::nearest_monitor({1920, 0, 3840, 1080}, monitors), monitors[1]);
  // Overlaps no monitor; it lies 1160 px right of the second monitor's right edge (5000 against
  // 3840), nearer than any other, so the closest is taken.
  EXPECT_EQ(game::nearest_monitor({5000, 100, 5100, 200}, monitors), monitors[1]);
  // Left of every monitor, with its rows 1500 to 1600 inside the third monitor's 1080 to 2104, so
  // it is only 100 px from the third and further from the others.
  EXPECT_EQ(game::nearest_monitor({-300, 1500, -100, 1600}, monitors), monitors[2]);
  // With no monitors there is nothing to choose.
  EXPECT_EQ(game::nearest_monitor({0, 0, 10, 10}, {}), std::nullopt);
  // A window that spans two monitors is judged against the one it overlaps most.
  auto spanning = window({0, 0, 3840, 1080});
  spanning.monitors = monitors;
  // It overlaps the first two monitors by the same 1920 by 1080, and covers whichever of them is
  // picked, so the result is "game" either way.
  EXPECT_EQ(game::judge(spanning, "/usr/games/game"), "game");
}

TEST(Game, InFrontAsksTheSystemAtMostEveryTwoSeconds) {
  using namespace std::chrono_literals;
  game::FrontCache::Clock::time_point now{};
  int checks = 0;
  bool answer = true;
  // The check flips `answer` and returns its old value: true on the first call, false on the
  // second, so a second check shows up as a false answer.
  game::FrontCache cache([&] { ++checks, answer = !answer; return !answer; }, [&] { return now; }, std::nullopt);
  EXPECT_TRUE(cache.ask());
  now += 1900ms;
  // 1.9 s after the first check the cached answer is returned without calling the check again.
  EXPECT_TRUE(cache.ask());
  EXPECT_EQ(checks, 1);
  now += 100ms;  // 2.0 s after the first check
  // At exactly 2.0 s the cache has expired: the boundary belongs to the new check.
  EXPECT_FALSE(cache.ask());
  EXPECT_EQ(checks, 2);
}

TEST(Game, TestSecondsReplaceTheCheck) {
  using namespace std::chrono_literals;
  game::FrontCache::Clock::time_point now{};
  int checks = 0;
  // The third argument replaces the system check with a fixed number of seconds during which a
  // game is reported in front; the check is never called.
  game::FrontCache cache([&] { return ++checks, false; }, [&] { return now; }, 30);
  now += 100s;  // the clock starts at the first question, not before
  EXPECT_TRUE(cache.ask());
  now += 29999ms;
  // 29.999 s after the first question: still in front.
  EXPECT_TRUE(cache.ask());
  now += 1ms;
  // At exactly 30 s the reported game is gone.
  EXPECT_FALSE(cache.ask());
  EXPECT_EQ(checks, 0);
  // Zero seconds means nothing is ever in front, even though the check would say true.
  game::FrontCache never([&] { return true; }, [&] { return now; }, 0);
  EXPECT_FALSE(never.ask());
}

TEST(Game, WaitUntilGoneSleepsThreeSecondsAtATimeAndSaysSoOnce) {
  int answers = 3;
  std::vector<std::chrono::seconds> pauses;
  testing::internal::CaptureStderr();
  // The question answers true three times, then false; the pause seam records each sleep instead
  // of sleeping.
  game::wait_until_gone_with([&] { return answers-- > 0; }, [&](std::chrono::seconds pause) { pauses.push_back(pause); });
  // The message is printed once, before the first pause, not for each pause.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[game] full-screen game in front: waiting before using the GPU\n");
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(3, std::chrono::seconds(3)));
  testing::internal::CaptureStderr();
  // When nothing is in front from the start there is neither a pause nor a message.
  game::wait_until_gone_with([] { return false; }, [&](std::chrono::seconds) { FAIL(); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Game, ExePathReadsTheProcessImage) {
  auto own = detect::exe_path(getpid());
  ASSERT_TRUE(own);
  // Compared as canonical paths, since /proc/self/exe may be reached through links.
  EXPECT_EQ(std::filesystem::path(*own), std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(detect::exe_path(0), std::nullopt);
  // Pid 0 and a pid above anything Linux hands out both give no path.
  EXPECT_EQ(detect::exe_path(999999999), std::nullopt);
}

TEST(Game, NothingIsInFrontWithoutADisplay) {
  // DISPLAY is unset for this scope, so game::check has no X server to ask.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  EXPECT_EQ(game::check(), std::nullopt);
}

// A client of the test's own on the X display: it makes windows with the properties a window manager
// and a game would set, and makes one of them the active window (there is no window manager under
// Xvfb, so the root's _NET_ACTIVE_WINDOW is ours to set).
class XClient {
 public:
  // Connects to the display named by DISPLAY. On a connection error screen_ stays null and ok() is
  // false; the other members use screen_ and must only be called after ok().
  XClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~XClient() {
    // Only a working connection clears the active window and destroys the windows it made; the
    // disconnect is done in both cases.
    if (screen_) {
      set_active(XCB_WINDOW_NONE);
      for (auto window : windows_) xcb_destroy_window(connection_, window);
      xcb_flush(connection_);
    }
    xcb_disconnect(connection_);
  }
  bool ok() const { return screen_ != nullptr; }
  int width() const { return screen_->width_in_pixels; }
  int height() const { return screen_->height_in_pixels; }

  // Whether another program manages the windows (then the active window is not ours to set).
  bool has_window_manager() { return !cardinals(screen_->root, atom("_NET_SUPPORTING_WM_CHECK")).empty(); }

  // Zero-filled by default; an empty pid leaves _NET_WM_PID unset, and title_bar is the top frame
  // extent in pixels, with zero meaning no _NET_FRAME_EXTENTS at all.
  struct Options {
    int x = 0, y = 0, width = 0, height = 0;
    std::optional<uint32_t> pid;
    bool fullscreen = false;
    bool bypass = false;
    uint32_t title_bar = 0;
  };

  // Properties are set before the window is mapped, then it is made active and kept for the
  // destructor to destroy.
  xcb_window_t show(const Options& options) {
    xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<int16_t>(options.x),
                      static_cast<int16_t>(options.y), static_cast<uint16_t>(options.width),
                      static_cast<uint16_t>(options.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0,
                      nullptr);
    if (options.pid) set(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, {*options.pid});
    if (options.fullscreen) set(window, "_NET_WM_STATE", XCB_ATOM_ATOM, {atom("_NET_WM_STATE_FULLSCREEN")});
    if (options.bypass) set(window, "_NET_WM_BYPASS_COMPOSITOR", XCB_ATOM_CARDINAL, {1});
    // _NET_FRAME_EXTENTS holds left, right, top and bottom, so the title bar goes in the third
    // place.
    if (options.title_bar) set(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {0, 0, options.title_bar, 0});
    xcb_map_window(connection_, window);
    set_active(window);
    windows_.push_back(window);
    return window;
  }

  // Replaces the root's _NET_ACTIVE_WINDOW and waits for the server, so that game::check on its
  // own connection sees the new value right away.
  void set_active(xcb_window_t window) {
    set(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {window});
    xcb_aux_sync();
  }

 private:
  // A round trip as a barrier: the GetInputFocus reply only comes after the server has handled
  // every earlier request on this connection.
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  // Interns the atom, creating it if the server does not know it yet (only_if_exists is 0);
  // XCB_NONE if no reply comes.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
  }

  // Writes 32-bit items, replacing any earlier value of the property.
  void set(xcb_window_t window, const char* property, xcb_atom_t type, std::vector<uint32_t> values) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                        static_cast<uint32_t>(values.size()), values.data());
  }

  // Reads at most 16 32-bit items of any type; an absent property or one not in 32-bit format
  // gives an empty vector.
  std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 16), nullptr);
    std::vector<uint32_t> out;
    if (reply && reply->format == 32) {
      auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      // The value length is in bytes, hence the division by 4.
      out.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> windows_;
};

// All cases in one test: they share the display's one active window.
TEST(GameX11, AFullScreenWindowIsInFrontAndANormalOneIsNot) {
  const char* display = std::getenv("DISPLAY");
  // SKIP_WITHOUT_SERVICE is used when no display is set or none answers.
  if (!display || !*display) SKIP_WITHOUT_SERVICE("no X display");
  XClient x;
  if (!x.ok()) SKIP_WITHOUT_SERVICE("the X display does not answer");
  // With a window manager present it, not this client, owns _NET_ACTIVE_WINDOW, so the cases could
  // not be set up.
  if (x.has_window_manager()) GTEST_SKIP() << "a window manager owns the active window of this display";

  // A stand-in process whose executable is called "chrome": an excluded program.
  test::TempDir dir;
  auto chrome = dir / "chrome";
  // A copy of sleep, so the child's executable path ends in "chrome", a name on the exclude list.
  std::filesystem::copy_file("/bin/sleep", chrome);
  auto browser = test::Child::start({chrome.string(), "30"});
  ASSERT_TRUE(browser);
  uint32_t own = static_cast<uint32_t>(getpid());
  std::string own_name = std::filesystem::canonical("/proc/self/exe").filename().string();
  // game::check reports names lower-cased, so the expected name of this test binary is lowered the
  // same way.
  for (char& c : own_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const int w = x.width(), h = x.height();

  // Checked before this client has shown any window.
  EXPECT_EQ(game::check(), std::nullopt) << "no active window";
  x.show({.x = 50, .y = 50, .width = 400, .height = 300, .pid = own});
  EXPECT_EQ(game::check(), std::nullopt) << "a normal window";
  x.show({.width = w, .height = h, .pid = own, .fullscreen = true});
  EXPECT_EQ(game::check(), own_name) << "a full-screen window";
  // No full-screen state, but the window covers the whole screen and has no title bar, so it still
  // counts.
  x.show({.width = w, .height = h, .pid = own});
  EXPECT_EQ(game::check(), own_name) << "a borderless window over the whole monitor";
  x.show({.width = w, .height = h, .pid = own, .title_bar = 24});
  EXPECT_EQ(game::check(), std::nullopt) << "a window with a title bar";
  // No _NET_WM_PID, so the process cannot be found and the answer is "?".
  x.show({.width = w, .height = h, .pid = std::nullopt, .fullscreen = true});
  EXPECT_EQ(game::check(), "?") << "a full-screen window of an unknown process";
  x.show({.width = w, .height = h, .pid = static_cast<uint32_t>(browser->pid()), .fullscreen = true});
  EXPECT_EQ(game::check(), std::nullopt) << "a full-screen browser";
  // Bypassing the compositor outweighs the exclude list, so the browser's name is reported.
  x.show({.width = w, .height = h, .pid = static_cast<uint32_t>(browser->pid()), .fullscreen = true, .bypass = true});
  EXPECT_EQ(game::check(), "chrome") << "a browser that takes the screen for itself";
  // The window id is kept to derive an id this client never created.
  auto gone = x.show({.width = w, .height = h, .pid = own, .fullscreen = true});
  EXPECT_EQ(game::check(), own_name);
  x.set_active(gone + 1000);  // an active window that does not exist
  EXPECT_EQ(game::check(), std::nullopt) << "an active window that is gone";
}

}  // namespace
}  // namespace duvuzav
