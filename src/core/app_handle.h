// The seam between the native side and the windows: events to the pages.
// The GTK shell implements it; tests use a recording fake; tools without windows use none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace duvuzav {

struct AppHandle {
  virtual ~AppHandle() = default;
  // To every window (`window` empty) or to one ("main", "live"). The payload is compact JSON text, so
  // records keep their field order; none is an event without payload ("transcript" = list changed).
  virtual void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) = 0;

  void emit(std::string_view event) { emit_text({}, event, std::nullopt); }
  void emit(std::string_view event, const Json& payload) { emit_text({}, event, json::compact(payload)); }
  void emit(std::string_view event, const OrderedJson& payload) { emit_text({}, event, json::compact(payload)); }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) {
    emit_text(window, event, json::compact(payload));
  }
  void emit_to(std::string_view window, std::string_view event, const OrderedJson& payload) {
    emit_text(window, event, json::compact(payload));
  }

  // Passing state, such as the text of an utterance still being spoken: the next event of its kind
  // replaces it, so a window that is hidden has no use for it and the shell may drop it there rather
  // than wake that window's page. Without windows it is an ordinary event.
  virtual void emit_passing_text(std::string_view window, std::string_view event, std::optional<std::string> payload) {
    emit_text(window, event, std::move(payload));
  }
  void emit_passing(std::string_view window, std::string_view event, const Json& payload) {
    emit_passing_text(window, event, json::compact(payload));
  }

  // Window requests by label ("main", "live"). The shell carries them out on its event loop, so any
  // thread may make them; a window that does not exist ignores them. Without windows (tools, tests
  // that don't care) they do nothing and report nothing.
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  struct Size {
    int width = 0, height = 0;
  };
  virtual bool has_window(std::string_view /*label*/) { return false; }
  virtual void show_window(std::string_view /*label*/) {}
  virtual void hide_window(std::string_view /*label*/) {}
  virtual void unminimize_window(std::string_view /*label*/) {}
  virtual void focus_window(std::string_view /*label*/) {}
  virtual void move_window(std::string_view /*label*/, int /*x*/, int /*y*/) {}
  // None when it cannot be told.
  virtual std::optional<bool> window_visible(std::string_view /*label*/) { return std::nullopt; }
  virtual std::optional<Size> window_outer_size(std::string_view /*label*/) { return std::nullopt; }
  // The primary monitor's area less panels and docks, in physical pixels; none without a monitor.
  virtual std::optional<Rect> primary_work_area() { return std::nullopt; }
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace duvuzav
