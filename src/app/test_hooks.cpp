/*
 * Wraps the shell so that a test can watch and drive the running program through environment
 * variables. install_test_hooks reads the process-wide settings once. with_test_hooks reads the
 * rest and, when the answer, live panel or refine variable is set, puts an AnsweringHandle in
 * front of the shell's application handle. Every event sent to the pages then passes through the
 * handle's seen callback first. That callback logs the event, starts the live-page walk when a
 * meeting is detected, and dispatches the answer commands on a detached thread. The ping hook runs
 * on its own detached thread and holds only a weak reference to the webview.
 */
#include "app/test_hooks.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/windows.h"
#include "platform/webview.h"
#include "recording/session.h"
#include "recording/worker.h"
#include "speech/model_catalog.h"

namespace duvuzav::app {
namespace {

// shortened cuts longer payloads to this many characters and adds an ellipsis.
constexpr size_t LOGGED_PAYLOAD = 300;  // characters of a payload in the log

// Whether a "refine-progress" payload tells of progress past 0.
bool refine_moved(const std::optional<std::string>& payload) {
  // Each of these counts as no progress: a missing payload, text that is not JSON, JSON that is
  // not an object, or a progress that is absent, not a number or not above 0. For example,
  // {"progress":0.25} gives true and {"progress":0} gives false.
  if (!payload) return false;
  auto value = json::parse(*payload);
  if (!value || !value->is_object()) return false;
  auto progress = value->find("progress");
  return progress != value->end() && progress->is_number() && progress->get<double>() > 0;
}

// Passes everything on to the shell and tells the hook about each event first.
struct AnsweringHandle final : AppHandle {
  AppHandlePtr inner;
  // It is called before the inner handle sends the event, so the log line comes ahead of anything
  // the pages do with it. with_test_hooks always sets it before the handle is used, since it is
  // called without a check.
  std::function<void(std::string_view event, const std::optional<std::string>& payload)> seen;
  // Holds the refine's thread once the pages were told of its progress; empty: never.
  std::function<void()> hold_refine;

  void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    seen(event, payload);
    // This is decided before the payload is moved into the inner call. The hold runs after that
    // call, so the pages already have the progress when the emitting thread blocks.
    const bool hold = hold_refine && event == "refine-progress" && refine_moved(payload);
    inner->emit_text(window, event, std::move(payload));
    if (hold) hold_refine();
  }
  // It logs like emit_text but never holds, so only refine-progress events sent through emit_text
  // can pause a refine.
  void emit_passing_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    seen(event, payload);
    inner->emit_passing_text(window, event, std::move(payload));
  }
  // Window queries and moves go straight through to the inner handle and are never seen or logged.
  bool has_window(std::string_view label) override { return inner->has_window(label); }
  void show_window(std::string_view label) override { inner->show_window(label); }
  void hide_window(std::string_view label) override { inner->hide_window(label); }
  void unminimize_window(std::string_view label) override { inner->unminimize_window(label); }
  void focus_window(std::string_view label) override { inner->focus_window(label); }
  void move_window(std::string_view label, int x, int y) override { inner->move_window(label, x, y); }
  std::optional<bool> window_visible(std::string_view label) override { return inner->window_visible(label); }
  std::optional<Size> window_outer_size(std::string_view label) override { return inner->window_outer_size(label); }
  std::optional<Rect> primary_work_area() override { return inner->primary_work_area(); }
};

std::string shortened(std::string_view text) {
  // It counts characters, not bytes, so a multibyte payload is cut on a character boundary. A
  // 301-character payload gives its first 300 characters and an ellipsis; a 300-character one is
  // kept whole.
  return text::char_count(text) > LOGGED_PAYLOAD ? text::take_chars(text, LOGGED_PAYLOAD) + "…" : std::string(text);
}

// --- the live window as its user sees it ---------------------------------------------------------

constexpr std::string_view LIVE = "live";

// What the scripts run in the live window's page (function bodies; see Webview::run_script) share.
// `visible` is what a person can see: shown, laid out, not hidden by style, in a window on screen.
constexpr std::string_view SEEN = R"js(
const visible = (element) => !!element && !element.hidden && element.getClientRects().length > 0 &&
  getComputedStyle(element).visibility !== "hidden" && document.visibilityState === "visible";
const lines = (element) => element.innerText.split("\n").map((line) => line.trim()).filter(Boolean).join(" | ");
const waitFor = (what, ready) => new Promise((resolve, reject) => {
  const until = Date.now() + 60000;
  const poll = () => {
    const found = ready();
    if (found !== undefined) resolve(found);
    else if (Date.now() > until) reject(new Error(what + " did not show"));
    else setTimeout(poll, 100);
  };
  poll();
});
)js";

// The meeting-found panel once it shows with an app's name and its start button: its visible text.
constexpr std::string_view PANEL_SHOWN = R"js(
return waitFor("the meeting-found panel", () => {
  const panel = document.getElementById("prompt"), button = document.getElementById("btnStart");
  const app = document.getElementById("promptApp");
  return visible(panel) && visible(button) && app.textContent.trim() ? lines(panel) : undefined;
});
)js";

// Clicks the start button where a person would: at its middle, which must be the button itself.
constexpr std::string_view CLICK_START = R"js(
const button = document.getElementById("btnStart");
if (!visible(button)) throw new Error("the start button is not shown");
if (button.disabled) throw new Error("the start button is disabled");
const box = button.getBoundingClientRect();
const x = box.left + box.width / 2, y = box.top + box.height / 2;
const top = document.elementFromPoint(x, y);
if (!top || !button.contains(top))
  throw new Error("the start button is covered by " + (top ? top.outerHTML.slice(0, 120) : "nothing"));
const at = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, button: 0, view: window };
top.dispatchEvent(new PointerEvent("pointerdown", { ...at, buttons: 1, pointerType: "mouse", isPrimary: true }));
top.dispatchEvent(new MouseEvent("mousedown", { ...at, buttons: 1 }));
top.dispatchEvent(new PointerEvent("pointerup", { ...at, pointerType: "mouse", isPrimary: true }));
top.dispatchEvent(new MouseEvent("mouseup", at));
top.dispatchEvent(new MouseEvent("click", { ...at, detail: 1 }));
return true;
)js";

// The page's recording view once it shows in place of the panel: the header's state line.
constexpr std::string_view RECORDING_SHOWN = R"js(
return waitFor("the recording view", () => {
  const rec = document.getElementById("rec"), panel = document.getElementById("prompt");
  if (!document.body.classList.contains("recording") || !visible(rec) || visible(panel)) return undefined;
  return lines(document.querySelector(".live-head .state"));
});
)js";

// Puts the shared helpers first so that each script body can call visible, lines and waitFor.
std::string live_script(std::string_view body) { return std::string(SEEN) + std::string(body); }

// The text a script answered with (a JSON string), or the answer as it is.
std::string answered_text(const std::string& json) {
  // A string answer is unwrapped from its JSON quotes. An answer that does not parse, or is any
  // other JSON kind, is returned unchanged.
  auto value = json::parse(json);
  return value && value->is_string() ? value->get<std::string>() : json;
}

void live_failed(std::string_view what, std::string_view why) { log("[test] live panel failed: {}: {}", what, why); }

// Runs the steps in order, each once the one before has settled well.
void look_at_live_panel(const platform::WebviewPtr& view, const std::filesystem::path& folder) {
  // The steps are built in reverse so that each lambda can capture the next one by value; the
  // chain starts at the last run_script. A failed step logs and returns, so later steps never run,
  // and the second snapshot is taken only after the click and the recording view have both been
  // seen.
  auto after_recording = [view, folder](platform::CommandAnswer answer) {
    if (!answer) return live_failed("waiting for the recording", answer.error());
    log("[test] live recording: {}", answered_text(*answer));
    view->save_snapshot(LIVE, (folder / "live-recording.png").string(), [](std::optional<std::string> failure) {
      if (failure) live_failed("saving the snapshot", *failure);
    });
  };
  auto after_click = [view, after_recording](platform::CommandAnswer answer) {
    if (!answer) return live_failed("clicking the start button", answer.error());
    log("[test] live panel: clicked the start button");
    view->run_script(LIVE, live_script(RECORDING_SHOWN), after_recording);
  };
  auto after_snapshot = [view, folder, after_click](std::optional<std::string> failure) {
    if (failure) return live_failed("saving the snapshot", *failure);
    log("[test] live panel saved: {}", (folder / "live-panel.png").string());
    view->run_script(LIVE, live_script(CLICK_START), after_click);
  };
  // waitFor in the page gives up after 60 seconds, and that arrives here as a failed answer.
  view->run_script(LIVE, live_script(PANEL_SHOWN), [view, folder, after_snapshot](platform::CommandAnswer answer) {
    if (!answer) return live_failed("waiting for the panel", answer.error());
    log("[test] live panel: {}", answered_text(*answer));
    view->save_snapshot(LIVE, (folder / "live-panel.png").string(), after_snapshot);
  });
}

// Waits while the file exists.
void hold_while(const std::filesystem::path& file) {
  std::error_code error;
  // If the file is already gone, or the check fails, this returns without logging. The error code
  // keeps a failed check from throwing, and a check that fails inside the loop ends the wait as if
  // the file were gone.
  if (!std::filesystem::exists(file, error)) return;
  log("[test] refine held: {}", file.string());
  while (std::filesystem::exists(file, error)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  log("[test] refine released");
}

// Calls into both windows' pages every `every` until the shell has closed them. A call that fails
// while its window is still there is a failure; one that the window's closing cut off is not.
void ping_windows(const platform::WebviewPtr& view, std::chrono::milliseconds every) {
  // The thread holds only a weak pointer, so it never keeps the webview alive. It ends once the
  // webview is gone, or when neither window exists at a check.
  spawn("test-ping", [weak = std::weak_ptr(view), every] {
    for (;;) {
      std::this_thread::sleep_for(every);
      // The view is locked afresh each round and released before the next sleep.
      auto view = weak.lock();
      if (!view) return;
      bool open = false;
      for (std::string_view label : {MAIN_WINDOW, LIVE_WINDOW}) {
        if (!view->has_window(label)) continue;
        open = true;
        // A failure is logged only if the window still exists when the answer comes back, so a
        // ping that the window's closing cut off stays quiet.
        view->run_script(label, "return document.readyState;", [weak, label](platform::CommandAnswer answer) {
          if (answer) return log("[test] ping {} answered", label);
          auto view = weak.lock();
          if (view && view->has_window(label)) log("[test] ping {} failed: {}", label, answer.error());
        });
      }
      if (!open) return;
    }
  }).detach();
}

}  // namespace

void install_test_hooks() {
  // Each variable is read once, and an empty one counts as unset.
  if (const char* host = std::getenv("DUVUZAV_TEST_MODEL_HOST"); host && *host) model::test_hooks::set_host(host);
  if (const char* hold = std::getenv("DUVUZAV_TEST_DECODE_HOLD"); hold && *hold) {
    int64_t milliseconds = 0;
    // from_chars must consume the whole text. "250" holds each decode for 250 ms, while "250ms",
    // "-5" or an overflowing number are only logged; "0" is accepted.
    auto [end, error] = std::from_chars(hold, hold + std::strlen(hold), milliseconds);
    if (error != std::errc() || *end != '\0' || milliseconds < 0)
      log("[test] DUVUZAV_TEST_DECODE_HOLD is not a number of milliseconds: {}", hold);
    else
      session::test_hooks::hold_decodes(std::chrono::milliseconds(milliseconds));
  }
  // Any non-empty value turns on the stop hold.
  if (const char* hold = std::getenv("DUVUZAV_TEST_HOLD_STOPS"); hold && *hold) session::test_hooks::hold_stops();
}

std::optional<TestAnswer> parse_test_answer(std::string_view text) {
  // Splits "refine-progress=a,b" into the event refine-progress and the commands a and b. It fails
  // when there is no '=', the event is empty, there are no commands, a command is empty as in
  // "e=a,,b", or a comma trails as in "e=a,". Everything after the first '=' is command text.
  auto equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  TestAnswer answer{std::string(text.substr(0, equals)), {}};
  for (std::string_view rest = text.substr(equals + 1); !rest.empty();) {
    auto comma = rest.find(',');
    std::string_view command = rest.substr(0, comma);
    if (command.empty()) return std::nullopt;
    answer.commands.emplace_back(command);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (comma != std::string_view::npos && rest.empty()) return std::nullopt;
  }
  // The only way to get here with no commands is text such as "e=", where the loop never runs.
  if (answer.commands.empty()) return std::nullopt;
  return answer;
}

Shell with_test_hooks(Shell shell) {
  if (const char* ping = std::getenv("DUVUZAV_TEST_PING"); ping && *ping) {
    int64_t milliseconds = 0;
    // This is parsed like the decode hold, except that 0 is refused. The app handle must also be a
    // webview, because the pings run scripts in its pages.
    auto [end, error] = std::from_chars(ping, ping + std::strlen(ping), milliseconds);
    auto view = std::dynamic_pointer_cast<platform::Webview>(shell.app);
    if (error != std::errc() || *end != '\0' || milliseconds <= 0)
      log("[test] DUVUZAV_TEST_PING is not a number of milliseconds: {}", ping);
    else if (!view)
      log("[test] DUVUZAV_TEST_PING: the pages are not in windows here");
    else
      ping_windows(view, std::chrono::milliseconds(milliseconds));
  }
  const char* answer_value = std::getenv("DUVUZAV_TEST_ANSWER");
  const char* panel_value = std::getenv("DUVUZAV_TEST_LIVE_PANEL");
  const char* hold_value = std::getenv("DUVUZAV_TEST_HOLD_REFINE");
  // If none of these three is set, the shell is returned untouched and no events are logged; the
  // ping hook alone never wraps the shell.
  if (!answer_value && !panel_value && !hold_value) return shell;
  std::optional<TestAnswer> answer;
  if (answer_value) {
    answer = parse_test_answer(answer_value);
    // A malformed answer is only logged, and the handle is still installed, so events are still
    // logged.
    if (!answer) log("[test] DUVUZAV_TEST_ANSWER is not <event>=<command>[,<command>...]: {}", answer_value);
  }
  platform::WebviewPtr view;
  if (panel_value) {
    view = std::dynamic_pointer_cast<platform::Webview>(shell.app);
    if (!view) log("[test] DUVUZAV_TEST_LIVE_PANEL: the pages are not in windows here");
  }
  // The folder is used only when view is set; otherwise it is an empty path.
  std::filesystem::path folder = panel_value ? panel_value : "";
  auto handle = std::make_shared<AnsweringHandle>();
  handle->inner = shell.app;
  // An empty refine variable leaves hold_refine empty, so no refine is ever held.
  if (hold_value && *hold_value) handle->hold_refine = [file = std::filesystem::path(hold_value)] { hold_while(file); };
  // The copy keeps every other part of the shell and swaps only the application handle. Commands
  // that the hook dispatches through hooked therefore send their events back through this handle.
  Shell hooked = shell;
  hooked.app = handle;
  // The handle lives as long as the process, so the shell it answers through may hold it.
  handle->seen = [hooked, answer, view, folder](std::string_view event, const std::optional<std::string>& payload) {
    log("[test] event {} {}", event, payload ? shortened(*payload) : "-");
    if (view && event == "meeting-detected") look_at_live_panel(view, folder);
    if (!answer || event != answer->event) return;
    // Like a page: later, not inside the sender's call.
    spawn("test-answer", [hooked, commands = answer->commands] {
      // Commands are dispatched one after another with an empty argument object. Each answer is
      // logged by its callback, and an unknown command is logged at once.
      for (const auto& command : commands) {
        bool known = dispatch(hooked, command, Json::object(), [command](Answer result) {
          log("[test] {} {}: {}", command, result ? "answered" : "refused", shortened(result ? *result : result.error()));
        });
        if (!known) log("[test] {} refused: unknown command", command);
      }
    }).detach();
  };
  return hooked;
}

}  // namespace duvuzav::app
