#include "app/desktop.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "app/entry.h"
#include "app/icons.h"
#include "app/setup.h"
#include "app/single_instance.h"
#include "app/test_hooks.h"
#include "core/crash.h"
#include "core/log.h"
#include "platform/end_request.h"
#include "store/data_dir.h"

namespace duvuzav::app {
namespace {

// Once the exit is asked, the loop ends, the windows close (their web processes get up to 5 s) and the
// process ends; past this, it ends whatever holds it up.
constexpr std::chrono::milliseconds EXIT_GRACE{8'000};

}  // namespace

platform::CommandHandler command_handler(const Shell& shell) {
  return [shell](std::string_view, std::string_view name, const Json& args, platform::CommandReply reply) {
    return dispatch(shell, name, args, [reply = std::move(reply)](Answer answer) { reply(std::move(answer)); });
  };
}

platform::TrayMenu tray_menu(const Shell& shell, const std::function<void(int code)>& exit) {
  platform::TrayMenu menu;
  for (const auto& item : TRAY_ITEMS)
    menu.items.push_back({std::string(item.id), std::string(item.label), item.id == "quit"});
  // The indicator opens its menu on any click; its middle click does what a left click on an icon
  // would: bring up the window that matters now.
  menu.activate_id = "live";
  menu.title = std::string(TRAY_TOOLTIP);
  menu.icon_name = std::string(ICON_NAME);
  menu.icon_theme_path = tray_icon_theme();
  menu.on_item = [shell, exit](std::string_view id) { tray_action(shell, id, exit); };
  return menu;
}

int run_desktop(const std::vector<std::string>& args) {
  // Before any thread or window: the windows' web processes start with these held, so that a signal
  // to the whole process group leaves them to the program, which ends them after its own ending.
  platform::hold_end_requests();
  auto listener = claim_instance();
  if (!listener) {
    signal_running_instance();
    return 0;
  }
  bool background = has_background_flag(args);

  std::optional<platform::Webview::Options::Storage> storage;
  if (auto folders = store::webview_folders(); !folders)
    log("[store] the windows keep nothing on disk: {}", folders.error().message());
  else if (*folders)
    storage = platform::Webview::Options::Storage{(*folders)->storage, (*folders)->cache};
  auto webview = platform::Webview::create({.windows = platform::desktop_windows(),
                                            .assets = ui_assets(),
                                            .automation = has_automation_flag(args),
                                            .icons = icon_images(),
                                            .storage = std::move(storage)});
  if (!webview) crash::fatal("error while running Duvuzav!: " + webview.error().full());
  platform::WebviewPtr shell_window = *webview;
  Shell shell = with_test_hooks({shell_window, std::make_shared<AppState>(), Runtime::threads()});
  shell_window->set_command_handler(command_handler(shell));

  auto exit = exit_at_the_latest(
      [weak = std::weak_ptr(shell_window)](int code) {
        if (auto window = weak.lock()) window->exit(code);
      },
      EXIT_GRACE, [](int code) { std::_Exit(code); });
  SetupParts parts;
  parts.exit = exit;
  parts.build_tray = [shell, exit, weak = std::weak_ptr(shell_window)]() -> Result<void> {
    auto window = weak.lock();
    if (!window) return fail("the shell is gone");
    return window->build_tray(tray_menu(shell, exit));
  };
  parts = with_background_work(std::move(parts), shell);

  // A logout, a shutdown or Ctrl+C ends the program as its quit does, so a recording is stored whole.
  platform::on_end_request([shell, exit](int signal) {
    log("[app] SIG{} received: ending", sigabbrev_np(signal));
    quit(shell, exit);
  });
  // The display can go first at a logout: the same steps, without the windows.
  platform::on_display_lost([shell] { quit_without_windows(shell); });

  auto held = std::make_shared<std::optional<InstanceListener>>(std::move(listener));
  int code = shell_window->run([shell, held, background, parts] {
    if (auto done = setup(shell, std::move(*held), background, parts); !done)
      crash::fatal("Failed to setup app: " + done.error().message());
  });
  // However the loop ended, the refines it cuts off do not count against their meetings (done by the
  // quit already; this covers any other end). Threads of the recording, the detector and the updater
  // may still run, some perhaps for good in a write that never ends: end here, without joining them
  // and without running the destructors of objects they use (nor `atexit`).
  end_after_loop(shell);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace duvuzav::app
