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
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace duvuzav
