#include "app/setup.h"

#include <thread>

#include "cloud/sync_soon.h"
#include "cloud/workspace_sync.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/windows.h"
#include "native/heartbeat.h"
#include "native/registration.h"
#include "recording/detector.h"
#include "recording/after_meeting.h"
#include "recording/session.h"
#include "speech/model_download.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "updater/background.h"
#include "updater/install.h"

namespace duvuzav::app {
namespace {

constexpr uint64_t FIRST_SYNC_SECS = 20;

}  // namespace

void restore_windows(const Shell& shell) {
  if (session::recording(*shell.state)) {
    show_live(*shell.app);
    shell.app->focus_window(LIVE_WINDOW);
  } else {
    open_main(*shell.app, std::nullopt);
  }
}

void tray_action(const Shell& shell, std::string_view id, const std::function<void(int code)>& exit) {
  if (id == "open") {
    open_main(*shell.app, std::nullopt);
  } else if (id == "live") {
    restore_windows(shell);
  } else if (id == "start") {
    auto started = session::start_session(shell.app, *shell.state, std::nullopt);
    if (!started) {
      shell.app->emit("app-error", Json(started.error()));
      open_main(*shell.app, std::nullopt);
    }
  } else if (id == "stop") {
    spawn("tray-stop", [shell] { (void)session::stop_session(shell.app, *shell.state); }).detach();
  } else if (id == "quit") {
    quit(shell, exit);
  }
}

void quit(const Shell& shell, const std::function<void(int code)>& exit) {
  quit(shell, exit, QUIT_WAITS_FOR_STOPS);
}

void quit(const Shell& shell, const std::function<void(int code)>& exit, std::chrono::milliseconds bound) {
  // From here on no recording starts, and later quits and signals add nothing: this one ends the
  // program within its bound, whatever blocks.
  if (shell.state->quitting.exchange(true)) return;
  spawn("quit", [shell, exit, bound] {
    using Clock = std::chrono::steady_clock;
    // Part of the bound is kept for storing, without them, the meetings of stops that do not end.
    const auto storing = bound / 5;
    const auto deadline = Clock::now() + (bound - storing);
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
    // The recording is stored before the process ends, without waiting for its live decode to catch
    // up; a stop that began before (the stop button, the tray, the detector) is hurried the same way.
    // What their live lines lack, and their refine, are left to the next start. The stop runs on a
    // thread of its own, as anything it waits for may never answer (the sound server, the disk).
    shell.state->stops.hurry();
    auto stopped = std::make_shared<Latch>();
    spawn("quit-stop", [shell, stopped] {
      (void)session::stop_session(shell.app, *shell.state);
      stopped->open();
    }).detach();
    const bool stopped_all = stopped->wait(left()) && shell.state->stops.wait(left());
    if (!stopped_all)
      log("[app] a recording still being stored after {} ms: its meeting is stored without its stop",
          (bound - storing).count());
    // The last steps write files too, which a disk that stopped answering may never finish, and a
    // write that never ends holds the locks of the files it writes: each step runs on a thread of its
    // own, and is given up at the bound. A stop still storing its meeting has until then.
    const auto end = Clock::now() + storing;
    auto stored = std::make_shared<Latch>();
    if (stopped_all)
      stored->open();
    else
      spawn("quit-store", [shell, stored, end] {
        shell.state->stops.give_up(end);
        stored->open();
      }).detach();
    // The refines this exit cuts off do not count against their meetings.
    if (!session::end_after_meeting_work(storing))
      log("[app] the refines under way, if any, were not taken back within {} ms: they count against their "
          "meetings",
          storing.count());
    if (!stored->wait(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())))
      log("[app] the meetings of the stops that did not end were not stored within {} ms more: ending without "
          "them",
          storing.count());
    shell.state->quit_done.open();
    exit(0);
  }).detach();
}

std::function<void(int code)> exit_at_the_latest(std::function<void(int code)> exit, std::chrono::milliseconds grace,
                                                 std::function<void(int code)> end) {
  return [exit = std::move(exit), grace, end = std::move(end)](int code) {
    spawn("exit-deadline", [end, grace, code] {
      std::this_thread::sleep_for(grace);
      // Told on a thread of its own: a standard error that takes nothing (a terminal held) holds that.
      auto told = std::make_shared<Latch>();
      spawn("exit-deadline-log", [told, grace] {
        log("[app] still running {} ms after the exit was asked: ending now", grace.count());
        told->open();
      }).detach();
      (void)told->wait(std::chrono::milliseconds(200));
      end(code);
    }).detach();
    exit(code);
  };
}

void end_after_loop(const Shell& shell) {
  // A quit does these steps, or gives them up at its bound; one under way while the loop ended another
  // way is waited for (its own thread never waits past its bound).
  if (shell.state->quitting.load()) {
    if (!shell.state->quit_done.wait(QUIT_WAITS_FOR_STOPS + std::chrono::seconds(1)))
      log("[app] the ending's steps did not finish in time");
    return;
  }
  if (!session::end_after_meeting_work(AFTER_LOOP_WAITS))
    log("[app] the refines under way were not taken back within {} ms: they count against their meetings",
        AFTER_LOOP_WAITS.count());
}

void quit_without_windows(const Shell& shell, std::chrono::milliseconds bound) {
  quit(shell, [](int) {}, bound);
  // A second of slack over the quit's own bound, for the steps after its wait.
  if (!shell.state->quit_done.wait(bound + std::chrono::seconds(1)))
    log("[app] the ending's steps did not finish in time");
}

SetupParts with_background_work(SetupParts parts, const Shell& shell) {
  parts.ensure_vad = [] { model::ensure_vad(); };
  parts.spawn_detector = [shell] {
    detect::spawn_detector(shell.app, shell.state, [] { return native::extension_recording(); });
  };
  parts.start_updates = [shell, exit = parts.exit] {
    auto& seams = updater::install_seams();
    seams.recording_running = [state = shell.state] { return session::recording(*state); };
    seams.extension_recording = [] { return native::extension_recording(); };
    seams.hide_windows = [app = shell.app] {
      app->hide_window(MAIN_WINDOW);
      app->hide_window(LIVE_WINDOW);
    };
    // The installer is started: the program ends as every other way out does.
    seams.exit = [shell, exit](int) { quit(shell, exit); };
    updater::start_background(shell.app);
  };
  return parts;
}

Result<void> setup(const Shell& shell, std::optional<InstanceListener> listener, bool background,
                   const SetupParts& parts) {
  TRY(store::init(std::nullopt));  // on failure the listener closes with it
  cloud::set_app(shell.app);
  cloud::install_workspace_sync();
  cloud::sync_soon(FIRST_SYNC_SECS);
  if (!background) open_main(*shell.app, std::nullopt);

  if (listener)
    spawn("instance", [shell, listener = std::make_shared<InstanceListener>(std::move(*listener))] {
      serve_instance_signals(std::move(*listener), [&shell] {
        open_main(*shell.app, std::nullopt);
        if (session::recording(*shell.state)) show_live(*shell.app);
      });
    }).detach();

  // What an earlier run left unfinished is taken up before the temporary tracks that belong to
  // nothing are swept (when the meetings cannot be listed, nothing is swept). A browser meeting the
  // extension is still recording is its own to end.
  auto recovered = session::recover_unfinished_meetings([] { return native::extension_recording(); });
  if (recovered) store::clean_temp_audio(recovered->keep_tracks);
  if (auto registered = native::register_host(); !registered)
    log("[native] register failed: {}", registered.error().message());
  if (recovered) {
    session::SessionSeams seams = session::SessionSeams::real();
    if (parts.refine) seams.refine = parts.refine;
    if (parts.tail) seams.tail = parts.tail;
    session::finish_recovered_meetings(shell.app, std::move(recovered->refine), seams);
  }

  TRY(parts.build_tray());
  shell.runtime.task(parts.ensure_vad);
  parts.spawn_detector();
  parts.start_updates();
  return {};
}

}  // namespace duvuzav::app
