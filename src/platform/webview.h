// The windowing shell of the desktop application: GTK windows, each with a web view that loads its
// page from the program's own URI scheme, the bridge between the pages and the native side, the
// notification-area menu and the event loop. Everything GTK runs on the thread that created the shell
// (the main thread); the `AppHandle` requests may come from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"

namespace duvuzav::platform {

// The scheme the pages are served from: "duvuzav://app/index.html".
inline constexpr std::string_view PAGE_SCHEME = "duvuzav";

// Pages and their files by path with a leading "/" ("/index.html") → bytes.
using Assets = std::map<std::string, std::string, std::less<>>;

// The content type a served file is given, from its extension.
std::string_view content_type(std::string_view path);

// The content security policy every file of ours is served with: scripts, styles and fonts from the
// app only (inline style attributes and style elements allowed: avatars and marks set their colours
// through them, and the print frame carries its own style sheet), images from the app, data: and
// blob:, media from blob: (an imported file read in place), no plugins, no base or form targets.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data: blob:; media-src blob:; object-src 'none'; base-uri 'none'; form-action 'none'";

struct WindowConfig {
  std::string label;
  std::string page;  // an asset path without the leading "/"
  std::string title;
  int width = 800, height = 600;          // logical pixels
  int min_width = 0, min_height = 0;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// The program's two windows, "main" and "live"; both are created hidden.
std::vector<WindowConfig> desktop_windows();

// The size (and, when it cannot keep its own, the place) a window opens at in a monitor's work area,
// in logical pixels, with `frame` the window system's title bar and borders around it: its own size
// where the area holds it with its frame, the place left to the window system; otherwise as much of
// the area as it can take, never below its minimum, and centred in the area (x, y: the frame's
// top-left corner, never above or left of the area).
struct WindowFit {
  struct Size {
    int width = 0, height = 0;
  };
  int width = 0, height = 0;
  bool centred = false;
  int x = 0, y = 0;
};
WindowFit fit_window(WindowFit::Size wanted, WindowFit::Size minimum, const AppHandle::Rect& area,
                     WindowFit::Size frame);

// A page's call of a command: the answer is the JSON text of the result or the text of a rejection.
using CommandAnswer = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandAnswer)>;  // may be called from any thread, once
// False when `name` is not a command; otherwise `reply` is called exactly once.
using CommandHandler =
    std::function<bool(std::string_view window, std::string_view name, const Json& args, CommandReply reply)>;

// The text a call of an unknown command is rejected with.
inline constexpr std::string_view UNKNOWN_COMMAND = "unknown command";

struct TrayMenu {
  struct Item {
    std::string id;
    std::string label;
    bool separator_before = false;
  };
  std::vector<Item> items;
  std::string activate_id;           // the item the icon's secondary (middle) click stands for
  std::string title;                 // stands for the tooltip where the host shows one
  std::string icon_name;             // the icon, looked up by the notification area's host...
  std::string icon_theme_path;       // ...here first (an icon theme folder), then in the user's themes
  std::function<void(std::string_view id)> on_item;  // on the main thread
};

class Webview : public AppHandle {
 public:
  struct Options {
    std::vector<WindowConfig> windows = desktop_windows();
    Assets assets;
    // Lets a WebDriver session (WebKitWebDriver, which starts the program) drive every window: the
    // session's first browsing context is the first window's view, the others are its other window
    // handles. Off in a normal start, where no automation can reach the views.
    bool automation = false;
    std::vector<std::string_view> icons;  // the windows' icon: PNG images at several sizes
    // Where the views keep what they store (the pages' local storage) and their cache: folders the
    // caller made private. Without them nothing of the views is kept on disk.
    struct Storage {
      std::filesystem::path data;
      std::filesystem::path cache;
    };
    std::optional<Storage> storage;
  };
  // Initialises GTK on the calling thread (which becomes the shell's main thread) and creates the
  // windows hidden. Fails when there is no display. A page's print shows the toolkit's print dialog;
  // where DUVUZAV_PRINTS names a folder (tests), it becomes print-1.pdf, print-2.pdf, ... there instead,
  // without a question.
  static Result<std::shared_ptr<Webview>> create(Options options);

  ~Webview() override = default;

  // Set before the first page call; calls arrive on the main thread.
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Builds the notification-area icon and its menu (main thread). Without a notification host the
  // icon simply does not show.
  virtual Result<void> build_tray(TrayMenu menu) = 0;
  // Runs `ready` once the loop runs, then the loop until `exit`; then closes the windows and returns
  // the exit code once their web processes have ended (the windows answer until then, and nothing of
  // them outlives this call).
  virtual int run(std::function<void()> ready) = 0;
  // Ends `run` with `code`; any thread.
  virtual void exit(int code) = 0;
  // Loads a window's page again (main thread): the page's scripts start over.
  virtual void reload(std::string_view label) = 0;

  // What a window looks like to the window system, read back from it (tests and diagnostics).
  struct WindowFacts {
    bool decorated = true;
    bool keep_above = false;      // as requested of the window manager (_NET_WM_STATE_ABOVE on X11)
    bool skip_taskbar = false;    // likewise (_NET_WM_STATE_SKIP_TASKBAR)
    std::string title;
    std::string uri;              // the page loaded
    int x = 0, y = 0;             // logical pixels, as the toolkit knows them
    int width = 0, height = 0;
  };
  virtual std::optional<WindowFacts> window_facts(std::string_view label) = 0;
  // Asks the window system to close a window, like its close button (main thread).
  virtual void request_close(std::string_view label) = 0;
  // Asks for a window size (logical pixels; main thread); the minimum size still holds.
  virtual void resize(std::string_view label, int width, int height) = 0;
  // Answers the oldest open question where to save a file a page saves, as the user would (tests):
  // saves it to `path`, or cancels it without one. The name the question suggested, or none when no
  // question is open (main thread).
  virtual std::optional<std::string> answer_save_question(const std::optional<std::string>& path) = 0;

  // A page's alert or confirm box as the user sees it, read back from its window (tests).
  struct ScriptDialogFacts {
    std::string window;  // the label of the window whose page asked
    std::string parent;  // the label of the window it stays over
    bool modal = false;
    std::string title;
    std::string text;
    std::vector<std::string> buttons;  // their labels, left to right
  };
  // Answers the oldest open alert or confirm box of a page as the user would: with its OK button, or
  // with its cancel button (an alert, which has none, is closed instead). What it showed, or none when
  // no box is open (main thread).
  virtual std::optional<ScriptDialogFacts> answer_script_dialog(bool ok) = 0;

  // For the test hooks, which look at a page as its user would. Both may be called from any thread;
  // `done` is called once, on the main thread.
  // Runs `body` (a function body; a promise it returns is awaited) in a window's page, in a script
  // world of its own: it shares the page's document, not the page scripts' globals or the bridge.
  // The answer is the JSON text of the value returned, or the text of the failure.
  virtual void run_script(std::string_view label, std::string body, CommandReply done) = 0;
  // Saves the visible part of a window's page as a PNG file at `path`; the text of a failure.
  virtual void save_snapshot(std::string_view label, std::string path,
                             std::function<void(std::optional<std::string> failure)> done) = 0;
};

using WebviewPtr = std::shared_ptr<Webview>;

// The text that settles a page's call: a result's JSON text, or a rejection text made valid UTF-8
// (an operating system's message may carry a file name in another encoding, and the page could not
// be handed it at all).
std::string settle_text(const CommandAnswer& answer);

// The script every page of ours gets at document start: `window.__DUVUZAV__`.
std::string_view bridge_script();

// The user's preferred languages for the web view from the locale variables ("th-TH", "en"); "C" and
// "POSIX" give none.
std::vector<std::string> preferred_languages(std::string_view locale);

// Runs the main context until `done()` is true or `seconds` pass; whether `done()` became true. For
// tests and for waiting on the main thread without blocking the shell.
bool pump_until(const std::function<bool()>& done, double seconds);

}  // namespace duvuzav::platform
