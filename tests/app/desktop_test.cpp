// The desktop shell with real windows on the X display that the test runner starts: the two windows,
// the window requests from other threads, the page bridge, and a second start of the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <format>
#include <list>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/desktop.h"
#include "app/single_instance.h"
#include "app/test_hooks.h"
#include "core/files.h"
#include "core/version.h"
#include "core/windows.h"
#include "support/fakes.h"

extern char** environ;

namespace duvuzav {
namespace {

using namespace std::chrono_literals;

bool require_services() {
  const char* value = std::getenv("DUVUZAV_REQUIRE_SERVICES");
  return value && std::string_view(value) == "1";
}

#define DISPLAY_OR_SKIP()                                                             \
  do {                                                                                \
    if (!std::getenv("DISPLAY")) {                                                    \
      if (require_services()) FAIL() << "no X display (DISPLAY is not set)";          \
      GTEST_SKIP() << "no X display";                                                 \
    }                                                                                 \
  } while (0)

// Pages that report what they see back through a command of the test. Their scripts are files of
// their own: the pages' policy refuses inline scripts.
constexpr std::string_view MAIN_SCRIPT = R"js(const bridge = window.__DUVUZAV__;
const report = (what, value) => bridge.invoke("report", { what, value });
bridge.invoke("app_version", {}).then((v) => report("version", v), (e) => report("version-failed", e));
bridge.invoke("no_such_command", {}).then((v) => report("unknown-resolved", v), (e) => report("unknown", e));
fetch("missing.css").then((r) => report("missing", r.status), (e) => report("missing", String(e)));
const stop = bridge.listen("ping", (e) => report("ping", e.payload));
bridge.listen("hide-me", () => bridge.window.hide());
bridge.listen("still", () => report("still", location.href));
bridge.listen("leave", () => { window.open("http://127.0.0.1:9/"); location.href = "http://127.0.0.1:9/"; });
bridge.listen("unlisten", () => { stop(); report("unlistened", null); });
report("ready", location.href);
)js";
constexpr std::string_view LIVE_SCRIPT = R"js(const bridge = window.__DUVUZAV__;
bridge.listen("ping", (e) => bridge.invoke("report", { what: "ping", value: e.payload }));
bridge.invoke("report", { what: "ready", value: location.href });
)js";

constexpr const char* LIVE_PAGE = R"(<!doctype html><meta charset="utf-8"><title>live</title><script src="live.js"></script>)";

struct Report {
  std::string window, what;
  Json value;
};

// Runs `work` on another thread while the main loop runs, as the program's threads do.
template <class F>
auto off_main(F work) {
  auto result = std::async(std::launch::async, std::move(work));
  platform::pump_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 20);
  return result.get();
}

struct Desktop : testing::Test {
  // The files the shell serves; the main window shows /index.html, the live window /live.html.
  virtual platform::Assets assets() const {
    return {{"/index.html", R"(<!doctype html><meta charset="utf-8"><title>main</title><script src="main.js"></script>)"},
            {"/main.js", std::string(MAIN_SCRIPT)},
            {"/live.html", LIVE_PAGE},
            {"/live.js", std::string(LIVE_SCRIPT)}};
  }

  void SetUp() override {
    DISPLAY_OR_SKIP();
    ::setenv("NO_AT_BRIDGE", "1", 1);
    platform::Webview::Options options;
    options.assets = assets();
    auto created = platform::Webview::create(std::move(options));
    ASSERT_TRUE(created) << created.error().full();
    shell = *created;
    app::Shell app_shell{shell, std::make_shared<AppState>(),
                         {[](std::function<void()> f) { f(); }, [](std::function<void()> f) { f(); }}};
    shell->set_command_handler([this, commands = app::command_handler(app_shell)](
                                   std::string_view window, std::string_view name, const Json& args,
                                   platform::CommandReply reply) {
      if (name != "report") return commands(window, name, args, std::move(reply));
      reports.push_back({std::string(window), args.value("what", ""), args.value("value", Json())});
      reply(std::string("null"));
      return true;
    });
  }
  void TearDown() override {
    // Commands keep a handle on the shell; let go of it here.
    if (shell) shell->set_command_handler({});
  }

  std::vector<Report> reported(std::string_view window, std::string_view what) const {
    std::vector<Report> out;
    for (const auto& report : reports)
      if (report.window == window && report.what == what) out.push_back(report);
    return out;
  }
  bool wait_for(std::string_view window, std::string_view what, size_t count = 1) {
    // Generous: pages load slowly on a busy machine, and only a failure waits this long.
    return platform::pump_until([&] { return reported(window, what).size() >= count; }, 60);
  }
  bool visible(std::string_view label) {
    return platform::pump_until([&] { return shell->window_visible(label) == true; }, 5);
  }
  bool hidden(std::string_view label) {
    return platform::pump_until([&] { return shell->window_visible(label) == false; }, 5);
  }

  platform::WebviewPtr shell;
  std::vector<Report> reports;
};

TEST_F(Desktop, BothWindowsStartHiddenWithTheirProperties) {
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_TRUE(shell->has_window("live"));
  EXPECT_FALSE(shell->has_window("other"));
  EXPECT_EQ(shell->window_visible("main"), false);
  EXPECT_EQ(shell->window_visible("live"), false);
  EXPECT_EQ(shell->window_visible("other"), std::nullopt);

  auto main = shell->window_facts("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->decorated);
  EXPECT_EQ(main->title, "Duvuzav!");
  EXPECT_EQ(main->uri, "duvuzav://app/index.html");

  shell->show_window("live");
  ASSERT_TRUE(visible("live"));
  platform::pump_until([] { return false; }, 0.2);
  auto live = shell->window_facts("live");
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->decorated);
  EXPECT_TRUE(live->keep_above);
  EXPECT_TRUE(live->skip_taskbar);
  EXPECT_EQ(live->title, "Duvuzav! Live");
  EXPECT_EQ(live->width, 380);
  EXPECT_EQ(live->height, 500);

  // Neither window can be made smaller than its minimum.
  struct {
    const char* label;
    int width, height;
  } minimums[] = {{"live", 280, 120}, {"main", 420, 500}};
  shell->show_window("main");
  ASSERT_TRUE(visible("main"));
  for (const auto& minimum : minimums) {
    SCOPED_TRACE(minimum.label);
    shell->resize(minimum.label, 50, 50);
    platform::pump_until([] { return false; }, 0.3);
    auto facts = shell->window_facts(minimum.label);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, minimum.width);
    EXPECT_EQ(facts->height, minimum.height);
  }
}

TEST_F(Desktop, WindowRequestsFromOtherThreads) {
  auto area = off_main([&] { return shell->primary_work_area(); });
  ASSERT_TRUE(area);
  EXPECT_GT(area->width, 0);
  EXPECT_GT(area->height, 0);
  EXPECT_EQ(off_main([&] { return shell->window_outer_size("live"); })->width, 380);

  // The live window placed bottom-right of the work area and shown, as a recording shows it.
  off_main([&] { show_live(*shell); });
  ASSERT_TRUE(visible("live"));
  platform::pump_until([] { return false; }, 0.2);
  auto live = shell->window_facts("live");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->x, area->x + area->width - 380 - LIVE_WINDOW_MARGIN);
  EXPECT_EQ(live->y, area->y + area->height - 500 - LIVE_WINDOW_MARGIN);
  EXPECT_EQ(off_main([&] { return shell->window_visible("live"); }), true);

  off_main([&] { shell->move_window("live", 10, 20); });
  platform::pump_until([&] { return shell->window_facts("live")->x == 10; }, 5);
  EXPECT_EQ(shell->window_facts("live")->y, 20);

  off_main([&] {
    shell->hide_window("live");
    open_main(*shell, std::nullopt);
  });
  EXPECT_TRUE(hidden("live"));
  EXPECT_TRUE(visible("main"));
  // A window that does not exist: nothing happens, nothing is told.
  off_main([&] { shell->show_window("other"); });
  EXPECT_EQ(off_main([&] { return shell->window_outer_size("other"); }), std::nullopt);
}

TEST_F(Desktop, WindowsOpenWhollyOnTheScreen) {
  auto area = off_main([&] { return shell->primary_work_area(); });
  ASSERT_TRUE(area);
  auto inside = [&](const platform::Webview::WindowFacts& facts) {
    return facts.x >= area->x && facts.y >= area->y && facts.x + facts.width <= area->x + area->width &&
           facts.y + facts.height <= area->y + area->height;
  };
  // The main window keeps its width and, where the screen is lower than it, takes the screen's height.
  shell->show_window("main");
  ASSERT_TRUE(visible("main"));
  platform::pump_until([] { return false; }, 0.3);
  auto main = shell->window_facts("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, std::min(1120, area->width));
  EXPECT_EQ(main->height, std::min(780, area->height));
  EXPECT_TRUE(inside(*main)) << main->x << "," << main->y << " " << main->width << "x" << main->height;

  // A window sent off the screen before it first shows comes back onto it.
  shell->move_window("live", -300, -200);
  shell->show_window("live");
  ASSERT_TRUE(visible("live"));
  platform::pump_until([&] { return inside(*shell->window_facts("live")); }, 5);
  auto live = shell->window_facts("live");
  EXPECT_TRUE(inside(*live)) << live->x << "," << live->y;
  EXPECT_EQ(live->width, 380);
  EXPECT_EQ(live->height, 500);
}

TEST_F(Desktop, ClosingAWindowHidesIt) {
  for (const char* label : {"main", "live"}) {
    SCOPED_TRACE(label);
    shell->show_window(label);
    ASSERT_TRUE(visible(label));
    shell->request_close(label);
    EXPECT_TRUE(hidden(label));
    EXPECT_TRUE(shell->has_window(label));
    shell->show_window(label);
    EXPECT_TRUE(visible(label));
  }
}

TEST_F(Desktop, PagesCallCommandsAndHearEvents) {
  ASSERT_TRUE(wait_for("main", "ready"));
  ASSERT_TRUE(wait_for("live", "ready"));
  ASSERT_TRUE(wait_for("main", "version"));
  EXPECT_EQ(reported("main", "version")[0].value, Json(VERSION));
  ASSERT_TRUE(wait_for("main", "unknown"));
  EXPECT_EQ(reported("main", "unknown")[0].value, "unknown command: no_such_command");
  ASSERT_TRUE(wait_for("main", "missing"));
  EXPECT_EQ(reported("main", "missing")[0].value, 404);

  // To one window, then to both; from another thread.
  off_main([&] {
    shell->emit_text("live", "ping", R"({"n":0})");
    shell->emit_text("main", "ping", R"({"n":1})");
    shell->emit("ping", Json{{"n", 2}});
  });
  ASSERT_TRUE(wait_for("main", "ping", 2));
  ASSERT_TRUE(wait_for("live", "ping", 2));
  platform::pump_until([] { return false; }, 0.3);
  auto pings = [&](std::string_view window) {
    std::vector<Json> out;
    for (const auto& report : reported(window, "ping")) out.push_back(report.value);
    return out;
  };
  EXPECT_EQ(pings("main"), (std::vector<Json>{Json{{"n", 1}}, Json{{"n", 2}}}));
  EXPECT_EQ(pings("live"), (std::vector<Json>{Json{{"n", 0}}, Json{{"n", 2}}}));

  // After unlisten the handler hears nothing more.
  shell->emit_text("main", "unlisten", std::nullopt);
  ASSERT_TRUE(wait_for("main", "unlistened"));
  shell->emit_text("main", "ping", R"({"n":3})");
  platform::pump_until([] { return false; }, 0.3);
  EXPECT_EQ(pings("main").size(), 2u);

  // Nothing from elsewhere is loaded: the page stays, and so does its bridge.
  shell->emit_text("main", "leave", std::nullopt);
  platform::pump_until([] { return false; }, 0.5);
  shell->emit_text("main", "still", std::nullopt);
  ASSERT_TRUE(wait_for("main", "still"));
  EXPECT_EQ(reported("main", "still")[0].value, "duvuzav://app/index.html");
  EXPECT_EQ(reported("main", "ready").size(), 1u);
  EXPECT_EQ(shell->window_facts("main")->uri, "duvuzav://app/index.html");

  // A page's window operation acts on its own window only.
  shell->show_window("main");
  shell->show_window("live");
  ASSERT_TRUE(visible("main"));
  ASSERT_TRUE(visible("live"));
  shell->emit_text("main", "hide-me", std::nullopt);
  EXPECT_TRUE(hidden("main"));
  EXPECT_EQ(shell->window_visible("live"), true);
}

TEST_F(Desktop, PassingEventsReachOnlyShownWindows) {
  ASSERT_TRUE(wait_for("main", "ready"));
  ASSERT_TRUE(wait_for("live", "ready"));
  shell->show_window("main");
  ASSERT_TRUE(visible("main"));
  ASSERT_EQ(shell->window_visible("live"), false);
  auto pings = [&](std::string_view window) {
    std::vector<int> out;
    for (const auto& report : reported(window, "ping")) out.push_back(report.value.value("n", -1));
    return out;
  };

  // To every window and to the hidden one by name; then an ordinary event, which the hidden one hears.
  off_main([&] {
    shell->emit_passing({}, "ping", Json{{"n", 0}});
    shell->emit_passing("live", "ping", Json{{"n", 1}});
    shell->emit("ping", Json{{"n", 2}});
  });
  ASSERT_TRUE(wait_for("main", "ping", 2));
  ASSERT_TRUE(wait_for("live", "ping", 1));
  platform::pump_until([] { return false; }, 0.3);
  EXPECT_EQ(pings("main"), (std::vector<int>{0, 2}));
  EXPECT_EQ(pings("live"), (std::vector<int>{2}));

  // Shown, it hears them again.
  shell->show_window("live");
  ASSERT_TRUE(visible("live"));
  off_main([&] { shell->emit_passing("live", "ping", Json{{"n", 3}}); });
  ASSERT_TRUE(wait_for("live", "ping", 2));
  EXPECT_EQ(pings("live"), (std::vector<int>{2, 3}));
}

// --- what a page may do ----------------------------------------------------------------------------

// Reports every refusal of the content security policy; loaded first by the policy page.
constexpr std::string_view REPORT_SCRIPT = R"js(const bridge = window.__DUVUZAV__;
window.report = (what, value) => bridge.invoke("report", { what, value });
document.addEventListener("securitypolicyviolation",
  (e) => report("violation", e.effectiveDirective + " " + e.blockedURI));
)js";

// Everything below from outside the app is refused; the inline style attribute is not.
constexpr std::string_view POLICY_PAGE = R"js(<!doctype html><meta charset="utf-8"><title>policy</title>
<script src="report.js"></script>
<base href="http://127.0.0.1:9/">
<script>window.inlineRan = true;</script>
<script src="http://127.0.0.1:9/outside.js"></script>
<object data="picture.svg" type="image/svg+xml"></object>
<form id="form" action="http://127.0.0.1:9/form"></form>
<div id="styled" style="--hue: 158; color: rgb(1, 2, 3)">styled</div>
<img id="inline-image" src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='3' height='2'/%3E">
<img id="app-image" src="picture.svg">
<script src="check.js"></script>)js";

constexpr std::string_view POLICY_CHECK = R"js(window.addEventListener("load", () => {
  const styled = getComputedStyle(document.getElementById("styled"));
  report("inline-script", window.inlineRan === true);
  report("style", styled.color + " " + styled.getPropertyValue("--hue").trim());
  report("images", [document.getElementById("inline-image").naturalWidth,
                    document.getElementById("app-image").naturalWidth]);
  document.getElementById("form").submit();
  setTimeout(() => report("checked", location.href), 300);
});
)js";

struct DesktopPolicy : Desktop {
  platform::Assets assets() const override {
    return {{"/index.html", std::string(POLICY_PAGE)},
            {"/report.js", std::string(REPORT_SCRIPT)},
            {"/check.js", std::string(POLICY_CHECK)},
            {"/picture.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="5" height="4"/>)"},
            {"/live.html", LIVE_PAGE},
            {"/live.js", std::string(LIVE_SCRIPT)}};
  }
};

TEST_F(DesktopPolicy, EveryPageCarriesTheContentSecurityPolicy) {
  ASSERT_TRUE(wait_for("main", "checked"));
  EXPECT_EQ(reported("main", "inline-script")[0].value, false);
  EXPECT_EQ(reported("main", "style")[0].value, "rgb(1, 2, 3) 158");
  EXPECT_EQ(reported("main", "images")[0].value, Json::array({3, 5}));
  // The form's target and the base address were refused too: the page is still ours.
  EXPECT_EQ(reported("main", "checked")[0].value, "duvuzav://app/index.html");

  std::vector<std::string> refused;
  for (const auto& report : reported("main", "violation")) refused.push_back(report.value.get<std::string>());
  auto was_refused = [&](std::string_view directive, std::string_view address) {
    return std::ranges::any_of(refused, [&](const std::string& text) {
      return text.starts_with(directive) && text.ends_with(" " + std::string(address));
    });
  };
  std::string all;
  for (const auto& text : refused) all += text + "\n";
  EXPECT_TRUE(was_refused("script-src", "inline")) << all;
  EXPECT_TRUE(was_refused("script-src", "http://127.0.0.1:9/outside.js")) << all;
  EXPECT_TRUE(was_refused("object-src", "duvuzav://app/picture.svg")) << all;
  EXPECT_TRUE(was_refused("base-uri", "http://127.0.0.1:9/")) << all;
  EXPECT_TRUE(was_refused("form-action", "http://127.0.0.1:9/form")) << all;
}

// A frame tries every way to the native side it could have: a bridge of its own, the native channel,
// and the event the top page's bridge sends its calls with.
constexpr std::string_view FRAME_SCRIPT = R"js(const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers.duvuzav;
const call = (how) => JSON.stringify({ id: 1, kind: "invoke", name: "report", args: { what: "frame-call", value: how } });
if (window.__DUVUZAV__) window.__DUVUZAV__.invoke("report", { what: "frame-call", value: "bridge" });
if (channel) channel.postMessage(call("channel"));
document.dispatchEvent(new CustomEvent("duvuzav-call", { detail: call("event") }));
parent.postMessage({ frame: frameElement.id, bridge: !!window.__DUVUZAV__, channel: !!channel }, "*");
)js";

constexpr std::string_view FRAMES_PAGE = R"js(<!doctype html><meta charset="utf-8"><title>frames</title>
<script src="top.js"></script>
<iframe id="own" src="frame.html"></iframe>
<iframe id="srcdoc" srcdoc="<script src='frame.js'></script>"></iframe>
<iframe id="data" src="data:text/html,<script>parent.postMessage({ frame: 'data' }, '*')</script>"></iframe>
<iframe id="blank"></iframe>)js";

constexpr std::string_view FRAMES_TOP = R"js(const bridge = window.__DUVUZAV__;
const report = (what, value) => bridge.invoke("report", { what, value });
const heard = [];
window.addEventListener("message", (e) => heard.push(e.data));
window.addEventListener("load", () => {
  // A blank frame runs no script of its own; the top page uses its channel, if it had one.
  const blank = document.getElementById("blank").contentWindow;
  const handlers = blank.webkit && blank.webkit.messageHandlers;
  if (handlers && handlers.duvuzav)
    handlers.duvuzav.postMessage(JSON.stringify({ id: 1, kind: "invoke", name: "report", args: { what: "frame-call", value: "blank" } }));
  heard.push({ frame: "blank", bridge: !!blank.__DUVUZAV__, channel: !!(handlers && handlers.duvuzav) });
  const own = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.duvuzav;
  setTimeout(() => report("frames", { heard, topChannel: !!own }), 500);
});
)js";

struct DesktopFrames : Desktop {
  platform::Assets assets() const override {
    return {{"/index.html", std::string(FRAMES_PAGE)},
            {"/top.js", std::string(FRAMES_TOP)},
            {"/frame.html", R"(<!doctype html><meta charset="utf-8"><script src="frame.js"></script>)"},
            {"/frame.js", std::string(FRAME_SCRIPT)},
            {"/live.html", LIVE_PAGE},
            {"/live.js", std::string(LIVE_SCRIPT)}};
  }
};

TEST_F(DesktopFrames, OnlyTheTopFrameReachesTheCommands) {
  ASSERT_TRUE(wait_for("main", "frames"));
  platform::pump_until([] { return false; }, 0.5);
  EXPECT_TRUE(reported("main", "frame-call").empty()) << reported("main", "frame-call")[0].value;
  Json frames = reported("main", "frames")[0].value;
  // The native channel is not even visible to the top page's own scripts.
  EXPECT_EQ(frames["topChannel"], false);
  std::map<std::string, Json> heard;
  for (const auto& frame : frames["heard"]) heard[frame.value("frame", "")] = frame;
  // Each frame that could run a script of ours found neither a bridge nor a channel. A data: frame
  // is refused before it runs at all.
  for (const char* name : {"own", "srcdoc", "blank"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(heard.contains(name)) << frames.dump();
    EXPECT_EQ(heard[name]["bridge"], false);
    EXPECT_EQ(heard[name]["channel"], false);
  }
  EXPECT_FALSE(heard.contains("data")) << frames.dump();
}

// A page saves a file the way the export menu does: a link to a blob with a suggested name.
constexpr std::string_view SAVE_SCRIPT = R"js(const bridge = window.__DUVUZAV__;
bridge.listen("save", (e) => {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob(["สรุปการประชุม\n"], { type: "text/markdown" }));
  link.download = e.payload;
  document.body.append(link);
  link.click();
});
bridge.invoke("report", { what: "ready", value: location.href });
)js";

struct DesktopSave : Desktop {
  platform::Assets assets() const override {
    return {{"/index.html", R"(<!doctype html><meta charset="utf-8"><title>save</title><script src="save.js"></script>)"},
            {"/save.js", std::string(SAVE_SCRIPT)},
            {"/live.html", LIVE_PAGE},
            {"/live.js", std::string(LIVE_SCRIPT)}};
  }

  // Saves through the page and answers the question with `path`; the name the question suggested.
  std::optional<std::string> save(std::string_view suggested, const std::optional<std::filesystem::path>& path) {
    shell->emit("save", Json(suggested));
    std::optional<std::string> name;
    platform::pump_until(
        [&] {
          name = shell->answer_save_question(path ? std::optional(path->string()) : std::nullopt);
          return name.has_value();
        },
        20);
    return name;
  }
};

TEST_F(DesktopSave, APageSavesWhereTheUserChoosesUnderItsBaseName) {
  ASSERT_TRUE(wait_for("main", "ready"));
  test::TempDir temp;
  struct {
    std::string suggested, name;
  } cases[] = {{"../../up/notes.md", "notes.md"}, {"สรุป.txt", "สรุป.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    auto chosen = temp / ("chosen-" + c.name);
    auto suggested = save(c.suggested, chosen);
    ASSERT_TRUE(suggested);
    // Never a path (the engine may already have folded the folders into the name).
    EXPECT_TRUE(suggested->ends_with(c.name)) << *suggested;
    EXPECT_EQ(suggested->find_first_of("/\\"), std::string::npos) << *suggested;
    EXPECT_NE(*suggested, "..");
    EXPECT_TRUE(platform::pump_until([&] { return files::read(chosen).value_or("") == "สรุปการประชุม\n"; }, 20));
  }
  // Cancelled: nothing is written anywhere.
  EXPECT_EQ(save("cancelled.md", std::nullopt), "cancelled.md");
  platform::pump_until([] { return false; }, 0.5);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 2);
}

// --- what the test hooks see of a page -------------------------------------------------------------

bool is_png(const std::filesystem::path& path) {
  return files::read(path).value_or("").starts_with("\x89PNG\r\n\x1a\n");
}

TEST_F(Desktop, TestScriptsSeeThePageButNotItsScriptsAndSnapshotsArePictures) {
  ASSERT_TRUE(wait_for("main", "ready"));
  ASSERT_TRUE(wait_for("live", "ready"));
  // Runs a script from another thread, as the hooks do; its answer or failure.
  auto run = [&](std::string_view label, std::string body) {
    std::optional<platform::CommandAnswer> answer;
    off_main([&] { shell->run_script(label, std::move(body), [&](platform::CommandAnswer a) { answer = std::move(a); }); });
    platform::pump_until([&] { return answer.has_value(); }, 20);
    return answer.value_or(std::unexpected(std::string("no answer")));
  };
  // The page's document, not its globals (the bridge among them); a promise is awaited.
  EXPECT_EQ(run("main", "return new Promise((done) => setTimeout(() => done([typeof window.__DUVUZAV__, "
                        "document.title, location.href]), 50));"),
            R"(["undefined","main","duvuzav://app/index.html"])");
  EXPECT_EQ(run("live", "return document.title;"), R"("live")");
  EXPECT_EQ(run("main", "return undefined;"), "null");
  struct {
    std::string_view label, body, failure;
  } failing[] = {{"main", "throw new Error('no such panel');", "no such panel"},
                 {"main", "return Promise.reject(new Error('rejected'));", "rejected"},
                 {"nowhere", "return 1;", "no window nowhere"}};
  for (const auto& c : failing) {
    SCOPED_TRACE(c.body);
    auto answer = run(c.label, std::string(c.body));
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(c.failure), std::string::npos) << answer.error();
  }

  test::TempDir temp;
  auto snapshot = [&](std::string_view label, const std::filesystem::path& path) {
    std::optional<std::optional<std::string>> failure;
    shell->save_snapshot(label, path.string(), [&](std::optional<std::string> f) { failure = std::move(f); });
    platform::pump_until([&] { return failure.has_value(); }, 20);
    return failure.value_or("no answer");
  };
  shell->show_window("main");
  ASSERT_TRUE(visible("main"));
  EXPECT_EQ(snapshot("main", temp / "main.png"), std::nullopt);
  EXPECT_TRUE(is_png(temp / "main.png"));
  EXPECT_TRUE(snapshot("main", temp / "missing" / "main.png").has_value());
  EXPECT_TRUE(snapshot("nowhere", temp / "nowhere.png").has_value());
  EXPECT_FALSE(std::filesystem::exists(temp / "nowhere.png"));
}

// The real live page under the live panel hook: when a meeting is detected, the hook finds the panel,
// keeps pictures and starts the recording with the panel's own button.
struct DesktopLivePanel : Desktop {
  platform::Assets assets() const override { return app::ui_assets(); }
};

TEST_F(DesktopLivePanel, TheHookClicksThePanelsStartButton) {
  if (!app::ui_assets().contains("/live.html")) GTEST_SKIP() << "the pages were not built";
  test::TempDir temp;
  ::setenv("DUVUZAV_TEST_LIVE_PANEL", temp.path().c_str(), 1);
  app::Shell hooked = app::with_test_hooks({shell, std::make_shared<AppState>(),
                                            {[](std::function<void()> f) { f(); }, [](std::function<void()> f) { f(); }}});
  ::unsetenv("DUVUZAV_TEST_LIVE_PANEL");
  ASSERT_NE(hooked.app, AppHandlePtr(shell));
  // The page's start goes to the test, which answers as a recording that has begun would.
  int starts = 0;
  bool asked = false;
  shell->set_command_handler([&, commands = app::command_handler(hooked)](
                                 std::string_view window, std::string_view name, const Json& args,
                                 platform::CommandReply reply) {
    if (name == "get_live" && window == "live") asked = true;
    if (name != "start_recording") return commands(window, name, args, std::move(reply));
    EXPECT_EQ(window, "live");
    ++starts;
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    reply(Json{{"meetingId", "desktop-1"}, {"startedAt", now.count()}, {"label", "Zoom"}, {"entries", Json::array()},
               {"status", {{"state", "loading"}, {"message", ""}}}}
              .dump());
    return true;
  });
  // The page listens for the meeting once it has asked what to show.
  ASSERT_TRUE(platform::pump_until([&] { return asked; }, 60));
  shell->show_window("live");
  ASSERT_TRUE(visible("live"));
  hooked.app->emit("meeting-detected", Json("Zoom"));
  ASSERT_TRUE(platform::pump_until([&] { return starts > 0; }, 60));
  EXPECT_TRUE(platform::pump_until([&] { return is_png(temp / "live-recording.png"); }, 60));
  EXPECT_TRUE(is_png(temp / "live-panel.png"));
  EXPECT_EQ(starts, 1);
}

// --- a page's alert and confirm boxes ------------------------------------------------------------

// The real main page, whose language comes from its stored choice.
struct DesktopDialogs : Desktop {
  platform::Assets assets() const override { return app::ui_assets(); }

  // Runs a script in the main page from another thread, as the hooks do; its answer, once it comes.
  std::optional<platform::CommandAnswer>& run(std::string body) {
    answers.emplace_back();
    auto* answer = &answers.back();
    off_main([&] { shell->run_script("main", std::move(body), [answer](platform::CommandAnswer a) { *answer = std::move(a); }); });
    return *answer;
  }
  // Answers the box the page has open, once it shows.
  std::optional<platform::Webview::ScriptDialogFacts> answer(bool ok) {
    std::optional<platform::Webview::ScriptDialogFacts> facts;
    platform::pump_until([&] { return (facts = shell->answer_script_dialog(ok)).has_value(); }, 20);
    return facts;
  }
  // Runs a script until it answers `expected` (the page may still be loading).
  bool answers_with(const std::string& body, std::string_view expected) {
    return platform::pump_until(
        [&] {
          auto& answer = run(body);
          platform::pump_until([&] { return answer.has_value(); }, 20);
          return answer && *answer && **answer == expected;
        },
        60);
  }
  // Loads the page again in `language` and waits until it has been read.
  void load_in(std::string_view language) {
    ASSERT_TRUE(answers_with("return document.readyState === 'complete';", "true"));
    ASSERT_TRUE(answers_with(std::format("localStorage.setItem('duvuzav.lang', '{}'); return true;", language), "true"));
    shell->reload("main");
    ASSERT_TRUE(answers_with("return document.readyState === 'complete' && document.documentElement.lang;",
                             std::format("\"{}\"", language)));
    // The shell hears of it from the page on its way.
    platform::pump_until([] { return false; }, 0.5);
  }

  std::list<std::optional<platform::CommandAnswer>> answers;
};

TEST_F(DesktopDialogs, APagesBoxesAreWindowsOfTheAppInThePagesLanguage) {
  if (!app::ui_assets().contains("/index.html")) GTEST_SKIP() << "the pages were not built";
  shell->show_window("main");
  ASSERT_TRUE(visible("main"));
  struct Case {
    std::string language;
    std::vector<std::string> confirm_buttons, alert_buttons;
  } cases[] = {
      {"th", {"ยกเลิก", "ตกลง"}, {"ตกลง"}},
      {"en", {"Cancel", "OK"}, {"OK"}},
  };
  const std::string text = "Could not resolve host: models.example\n<b>as given</b>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    load_in(c.language);

    // An event's alert (a failed start from the tray).
    shell->emit("app-error", Json(text));
    auto alert = answer(true);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Duvuzav!");
    EXPECT_EQ(alert->text, text);
    EXPECT_EQ(alert->buttons, c.alert_buttons);
    EXPECT_EQ(alert->window, "main");
    EXPECT_EQ(alert->parent, "main");
    EXPECT_TRUE(alert->modal);

    // A confirm answers the page with the button pressed.
    for (bool ok : {false, true}) {
      auto& confirmed = run("return confirm('Delete the meeting?');");
      auto facts = answer(ok);
      ASSERT_TRUE(facts);
      EXPECT_EQ(facts->title, "Duvuzav!");
      EXPECT_EQ(facts->text, "Delete the meeting?");
      EXPECT_EQ(facts->buttons, c.confirm_buttons);
      EXPECT_EQ(facts->parent, "main");
      ASSERT_TRUE(platform::pump_until([&] { return confirmed.has_value(); }, 20));
      EXPECT_EQ(*confirmed, ok ? "true" : "false");
    }
  }
  EXPECT_EQ(shell->answer_script_dialog(true), std::nullopt);
}

// --- the real program -----------------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  // The exit code, or none while it runs after `wait`.
  std::optional<int> wait(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Child start(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::filesystem::path& output) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The test's environment with the program's folders in `temp`; nothing leaves the machine: no model
// download (a VAD file is there), no update or cloud host.
std::vector<std::string> program_env(const test::TempDir& temp) {
  EXPECT_TRUE(files::create_directories(temp / "data" / "models"));
  EXPECT_TRUE(files::write(temp / "data" / "models" / "ggml-silero-v5.1.2.bin", "placeholder"));
  // A runtime folder of its own holds the instance's socket, so tests side by side never meet.
  EXPECT_TRUE(files::create_directories(temp / "runtime", 0700));
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("DUVUZAV_") && !text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("HOME=") &&
        !text.starts_with("XDG_RUNTIME_DIR="))
      env.emplace_back(text);
  }
  for (std::string entry : {"DUVUZAV_DATA=" + (temp / "data").string(), "XDG_CONFIG_HOME=" + (temp / "config").string(),
                            "XDG_RUNTIME_DIR=" + (temp / "runtime").string(),
                            "HOME=" + temp.path().string(), std::string("DUVUZAV_UPDATE_FEED=http://127.0.0.1:9/feed"),
                            std::string("DUVUZAV_CLOUD_URL=http://127.0.0.1:9"), std::string("NO_AT_BRIDGE=1")})
    env.push_back(entry);
  return env;
}

TEST(DesktopProgram, SecondStartEndsAtOnceWhileTheFirstRuns) {
  DISPLAY_OR_SKIP();
  test::TempDir temp;
  auto env = program_env(temp);
  auto output = temp / "output.txt";
  auto log = [&] { return files::read(output).value_or(""); };

  Child first = start({DUVUZAV_EXECUTABLE, "--background"}, env, output);
  ASSERT_GT(first.pid, 0);
  // Up once it listens (its socket appears only once it holds the claim, so the probe is no signal).
  bool up = false;
  for (int i = 0; i < 400 && !up; ++i) {
    if (first.wait(0ms)) break;
    up = std::filesystem::exists(temp / "runtime" / "app.duvuzav.desktop" / "instance");
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up) << log();

  // It ends at once: a second start never builds a window (the wait is generous for a busy machine).
  Child second = start({DUVUZAV_EXECUTABLE}, env, temp / "second.txt");
  EXPECT_EQ(second.wait(10s), 0);
  EXPECT_EQ(files::read(temp / "second.txt").value_or("?"), "");

  // The first runs on: its setup goes through (in its own time on a busy machine), and the signal did
  // not end it.
  bool set_up = false;
  for (int i = 0; i < 400 && !set_up && !first.wait(0ms); ++i) {
    set_up = std::filesystem::is_directory(temp / "data" / "meetings");
    if (!set_up) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(set_up) << log();
  EXPECT_EQ(first.wait(500ms), std::nullopt) << log();
  ::kill(first.pid, SIGTERM);
  first.wait(5s);
}

TEST(DesktopProgram, SetupFailureIsFatal) {
  DISPLAY_OR_SKIP();
  test::TempDir temp;
  auto env = program_env(temp);
  // A data folder that cannot be made: a file stands in its place.
  ASSERT_TRUE(files::write(temp / "file", "x"));
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("DUVUZAV_DATA="); });
  env.push_back("DUVUZAV_DATA=" + (temp / "file" / "data").string());
  // A copy of its own beside the built program, so the crash record is this test's alone.
  std::filesystem::path built = DUVUZAV_EXECUTABLE;
  std::string folder = (built.parent_path() / "desktop-test-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(folder.data()));
  std::filesystem::path program = std::filesystem::path(folder) / "duvuzav";
  std::filesystem::copy_file(built, program);
  Child child = start({program.string()}, env, temp / "output.txt");
  auto code = child.wait(60s);  // generous: a busy machine starts WebKit slowly
  std::string output = files::read(temp / "output.txt").value_or("");
  std::string crash = files::read(std::filesystem::path(folder) / "crash.log").value_or("");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(code, 101) << output;
  EXPECT_NE(output.find("Failed to setup app: "), std::string::npos) << output;
  EXPECT_NE(crash.find("thread 'main': panicked at "), std::string::npos) << crash;
  EXPECT_NE(crash.find("Failed to setup app: "), std::string::npos) << crash;
}

// A new user's first start: the data folder is the default one, the folder the web view would pick
// for itself too, and it exists already as a usual umask leaves it (someone put the voice-activity
// model there).
TEST(DesktopProgram, AFreshStartKeepsTheDataFolderAndEverythingInItPrivate) {
  DISPLAY_OR_SKIP();
  test::TempDir temp;
  auto env = program_env(temp);
  std::erase_if(env, [](const std::string& entry) {
    return entry.starts_with("DUVUZAV_DATA=") || entry.starts_with("XDG_DATA_HOME=") ||
           entry.starts_with("XDG_STATE_HOME=") || entry.starts_with("XDG_CACHE_HOME=");
  });
  const auto data = temp / ".local/share/app.duvuzav.desktop";
  ASSERT_TRUE(files::create_directories(data / "models", 0755));
  ASSERT_TRUE(files::write(data / "models" / "ggml-silero-v5.1.2.bin", "placeholder"));
  const auto storage = temp / ".local/state/app.duvuzav.desktop", cache = temp / ".cache/app.duvuzav.desktop";

  Child program = start({DUVUZAV_EXECUTABLE, "--background"}, env, temp / "output.txt");
  ASSERT_GT(program.pid, 0);
  // Set up, and the pages have stored their first choices, wherever the web view keeps them.
  bool written = false;
  for (int i = 0; i < 1200 && !written && !program.wait(0ms); ++i) {
    written = std::filesystem::is_directory(data / "meetings") &&
              (std::filesystem::exists(storage / "localstorage") || std::filesystem::exists(data / "localstorage"));
    if (!written) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(written) << files::read(temp / "output.txt").value_or("");
  ::kill(program.pid, SIGTERM);
  program.wait(10s);

  auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  std::vector<std::string> open_to_others;
  if (mode(data) & 077) open_to_others.push_back(data.string());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
    if (mode(entry.path()) & 077) open_to_others.push_back(entry.path().string());
  EXPECT_TRUE(open_to_others.empty()) << testing::PrintToString(open_to_others);
  // The web view's own storage and cache are folders of their own, as private.
  EXPECT_EQ(mode(storage), 0700u);
  EXPECT_EQ(mode(cache), 0700u);
}

}  // namespace
}  // namespace duvuzav
