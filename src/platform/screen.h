// The window in front and the monitors around it, for the full-screen check. The Linux back end asks
// the X server through xcb (EWMH properties); without an X display nothing is in front.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace duvuzav::platform {

// A rectangle in screen pixels; right and bottom are exclusive.
struct Rect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct ForegroundWindow {
  std::optional<std::uint32_t> pid;  // the process that owns the window, when it says
  std::optional<Rect> rect;          // the window's own area (without frame); none when it cannot be read
  bool fullscreen_state = false;     // the window is in the window manager's full-screen state
  bool bypass_compositor = false;    // it asks to be drawn straight to the screen, as exclusive games do
  bool title_bar = false;            // the window manager frames it with a title bar
  std::vector<Rect> monitors;        // the screen's monitors; empty when they cannot be read
};

// The active window; none without an X display, when no window is active, or on an X error.
std::optional<ForegroundWindow> foreground_window();

}  // namespace duvuzav::platform
