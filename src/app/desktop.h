// The desktop application: one instance per session, the windowing shell, the start-up step and the
// event loop.
#pragma once

#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "platform/webview.h"

namespace duvuzav::app {

// The built pages, embedded at build time (empty when there were none).
const platform::Assets& ui_assets();

// Hands the pages' calls to the dispatcher.
platform::CommandHandler command_handler(const Shell& shell);

// The notification-area menu, whose items act through `tray_action`.
platform::TrayMenu tray_menu(const Shell& shell, const std::function<void(int code)>& exit);

// Runs the desktop application until it exits; the process's exit code. A second start signals the
// running instance and ends with 0 at once.
int run_desktop(const std::vector<std::string>& args);

}  // namespace duvuzav::app
