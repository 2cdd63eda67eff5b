// The two windows of the desktop application and the few ways the native side shows and hides them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/json.h"

namespace duvuzav {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view LIVE_WINDOW = "live";
// Gap between a newly shown live window and the right and bottom edges of the work area.
inline constexpr int LIVE_WINDOW_MARGIN = 24;

// Payload of "open-meeting" (to the main window only).
struct OpenMeeting {
  std::string id;
  bool summarize = false;
};
OrderedJson to_json(const OpenMeeting& open);

// Shows, unminimizes and focuses the main window; then sends it "open-meeting" when a meeting is given.
void open_main(AppHandle& app, const std::optional<OpenMeeting>& meeting);
// Shows the live window without focus; a hidden one is first placed at the bottom-right corner of the
// primary monitor's work area, a visible one keeps the place the user gave it.
void show_live(AppHandle& app);
void hide_live(AppHandle& app);
// The window commands of the pages.
void show_main(AppHandle& app, const std::optional<std::string>& meeting_id);
void show_live_window(AppHandle& app);

}  // namespace duvuzav
