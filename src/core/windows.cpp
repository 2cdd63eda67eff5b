/*
 * Raises, places and hides the main and live windows through the application handle, and sends the
 * main window meetings to open.
 */
#include "core/windows.h"

namespace duvuzav {

OrderedJson to_json(const OpenMeeting& open) {
  OrderedJson out;
  out["id"] = open.id;
  out["summarize"] = open.summarize;
  return out;
}

void open_main(AppHandle& app, const std::optional<OpenMeeting>& meeting) {
  if (app.has_window(MAIN_WINDOW)) {
    app.show_window(MAIN_WINDOW);
    app.unminimize_window(MAIN_WINDOW);
    app.focus_window(MAIN_WINDOW);
  }
  // The event is sent whether or not a main window exists.
  if (meeting) app.emit_to(MAIN_WINDOW, "open-meeting", to_json(*meeting));
}

void show_live(AppHandle& app) {
  if (!app.has_window(LIVE_WINDOW)) return;
  // Anything but a definite true counts as hidden, so the window is placed.
  if (app.window_visible(LIVE_WINDOW) != true) {
    auto area = app.primary_work_area();
    auto size = app.window_outer_size(LIVE_WINDOW);
    if (area && size)
      app.move_window(LIVE_WINDOW, area->x + area->width - size->width - LIVE_WINDOW_MARGIN,
                      area->y + area->height - size->height - LIVE_WINDOW_MARGIN);
  }
  app.show_window(LIVE_WINDOW);
  app.unminimize_window(LIVE_WINDOW);
}

void hide_live(AppHandle& app) {
  if (app.has_window(LIVE_WINDOW)) app.hide_window(LIVE_WINDOW);
}

void show_main(AppHandle& app, const std::optional<std::string>& meeting_id) {
  if (meeting_id)
    open_main(app, OpenMeeting{*meeting_id, false});
  else
    open_main(app, std::nullopt);
}

void show_live_window(AppHandle& app) {
  // Focus comes only from this page command, after show_live.
  show_live(app);
  if (app.has_window(LIVE_WINDOW)) app.focus_window(LIVE_WINDOW);
}

}  // namespace duvuzav
