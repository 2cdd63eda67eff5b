// The desktop application's start-up step, its notification-area menu and the window rules that
// belong to neither page.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "app/dispatcher.h"
#include "app/single_instance.h"
#include "core/result.h"
#include "speech/refine.h"

namespace duvuzav::app {

struct TrayItem {
  std::string_view id;
  std::string_view label;
};
// In menu order; a separator stands between "stop" and "quit".
inline constexpr TrayItem TRAY_ITEMS[] = {
    {"open", "เปิด Duvuzav!"},
    {"live", "แสดงหน้าต่างจดสด"},
    {"start", "เริ่มจดประชุมเอง"},
    {"stop", "หยุดจด"},
    {"quit", "ออกจากโปรแกรม"},
};
inline constexpr std::string_view TRAY_TOOLTIP = "Duvuzav! — รอการประชุม";

// What the setup step takes from the windowing shell and from the subsystems that run in the
// background; `with_background_work` fills the last three with the program's own.
struct SetupParts {
  std::function<Result<void>()> build_tray;  // the menu and the icon with their handlers
  std::function<void(int code)> exit;        // asks the shell to end the process
  std::function<void()> ensure_vad;          // runs as a task; its outcome is not awaited
  std::function<void()> spawn_detector;
  std::function<void()> start_updates;
  // The refine of meetings an earlier run left unrefined, and the transcription of what a crash left
  // past their live lines; empty: the program's own.
  std::function<Result<bool>(std::string_view meeting_id, std::string_view ended_lines,
                             const std::function<void(float)>& progress)>
      refine;
  std::function<Result<size_t>(std::string_view meeting_id, refine::TailStarts from,
                               const std::function<void(float)>& progress)>
      tail;
};

// The program's background work: the voice-activity model, the meeting detector (which leaves browser
// meetings to a recording extension) and the update checker (which may not install while anything
// records, and hides the windows and ends through `parts.exit` when it does).
SetupParts with_background_work(SetupParts parts, const Shell& shell);

// Runs once when the shell's event loop is ready. An error ends the process (the shell reports it as
// "Failed to setup app: ..."); everything else that fails is logged and skipped.
Result<void> setup(const Shell& shell, std::optional<InstanceListener> listener, bool background,
                   const SetupParts& parts);

// The icon's left click and a second start: the live window while recording, else the main window.
void restore_windows(const Shell& shell);

// A click on a menu item, by its identifier.
void tray_action(const Shell& shell, std::string_view id, const std::function<void(int code)>& exit);

// The one way the program ends in order (the tray's quit, a signal to end, a logout, the updater): no
// recording starts from then on; on a thread of its own a running recording is stopped and stored and
// a stop already under way is waited for, both without waiting for their live decode; the refines
// under way are taken back (they do not count against their meetings); then the shell is asked to exit
// with code 0. All of it within `bound`, whatever blocks: a stop that has not ended by four fifths of
// it has its meeting stored without it, and what is not done at the bound is given up (and logged).
// The work after those recordings is left to the next start. Only the first request counts.
inline constexpr std::chrono::milliseconds QUIT_WAITS_FOR_STOPS{10'000};
void quit(const Shell& shell, const std::function<void(int code)>& exit);
void quit(const Shell& shell, const std::function<void(int code)>& exit, std::chrono::milliseconds bound);
// `exit` (which asks the shell to end its loop, after which the process ends) with a deadline: should
// the process still run `grace` after the request (the loop held up for good, as by a command of the
// windows in a write to a disk that stopped answering), `end` ends it with the code asked for.
std::function<void(int code)> exit_at_the_latest(std::function<void(int code)> exit, std::chrono::milliseconds grace,
                                                 std::function<void(int code)> end);
// Once the shell's loop has ended and before the process ends: when no quit began (the last window
// closed by an automation session), the refines the end cuts off are taken back as a quit does, within
// `AFTER_LOOP_WAITS`; else nothing more than the quit's own steps, which end within its bound.
inline constexpr std::chrono::milliseconds AFTER_LOOP_WAITS{2'000};
void end_after_loop(const Shell& shell);
// The same steps when the windows are gone (the display lost), on the calling thread: returns once they
// are done, or a quit under way has done them (at most a little over `bound`); the caller ends the
// process.
void quit_without_windows(const Shell& shell, std::chrono::milliseconds bound = QUIT_WAITS_FOR_STOPS);

}  // namespace duvuzav::app
