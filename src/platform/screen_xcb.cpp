// X11 back end of the foreground-window facts, through xcb and the EWMH properties that window
// managers keep: _NET_ACTIVE_WINDOW on the root, and on the window _NET_WM_PID, _NET_WM_STATE,
// _NET_FRAME_EXTENTS and _NET_WM_BYPASS_COMPOSITOR. Monitors come from RandR (1.5 monitors), else the
// screen itself is the one monitor. One connection is kept and made again after an error.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/screen.h"

namespace duvuzav::platform {
namespace {

// xcb hands back replies allocated with malloc that the caller must free; wrapping each one here
// releases it on every early return of the methods below.
template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
Owned<Reply> own(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

// Atoms are interned once per connection. An atom left at XCB_NONE, when its interning got no
// reply, makes cardinals return nothing for that property, so that fact keeps its default.
struct Atoms {
  xcb_atom_t active_window = XCB_NONE;
  xcb_atom_t wm_pid = XCB_NONE;
  xcb_atom_t wm_state = XCB_NONE;
  xcb_atom_t wm_state_fullscreen = XCB_NONE;
  xcb_atom_t frame_extents = XCB_NONE;
  xcb_atom_t bypass_compositor = XCB_NONE;
};

// Holds one connection and what ensure derives from it: root, screen size, atoms and the RandR
// flag. foreground uses connection_ without checking it, so ensure must have returned true just
// before. Callers reach it only through foreground_window, under its mutex.
class Display {
 public:
  ~Display() { close(); }

  // Connects (again) when there is no usable connection to `name`.
  bool ensure(const std::string& name) {
    // The connection is reused only for the same display name and while it has no error; a changed
    // DISPLAY or a broken connection leads to a fresh connect.
    if (connection_ && name == name_ && !xcb_connection_has_error(connection_)) return true;
    close();
    int screen_number = 0;
    connection_ = xcb_connect(name.c_str(), &screen_number);
    // xcb_connect returns a connection object even when it fails, so failure is read from its
    // error state, and close still disconnects that object.
    if (xcb_connection_has_error(connection_)) {
      // warned_ limits a display that keeps failing to one log line; it is cleared after a
      // success, so a later failure is logged again.
      if (!warned_) log("[game] cannot open the X display {}", name);
      warned_ = true;
      close();
      return false;
    }
    warned_ = false;
    name_ = name;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // xcb_connect reports the screen the display name asks for (":0.1" gives 1), and the iterator
    // is stepped that many times to reach its root.
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
      close();
      return false;
    }
    root_ = screens.data->root;
    // Kept as the single monitor reported when RandR gives none.
    screen_size_ = Rect{0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels};
    atoms_ = intern_atoms();
    randr_ = has_randr_monitors();
    return true;
  }

  std::optional<ForegroundWindow> foreground() {
    // Errors of requests made without an error slot (a window that vanished meanwhile) arrive as
    // events; nothing else is selected, so drop whatever is queued.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    // The active window is read from the root window, where the window manager keeps it.
    auto active = cardinals(root_, atoms_.active_window, XCB_ATOM_WINDOW, 1);
    if (active.empty() || active[0] == XCB_WINDOW_NONE) return std::nullopt;
    xcb_window_t window = active[0];

    ForegroundWindow facts;
    if (auto pid = cardinals(window, atoms_.wm_pid, XCB_ATOM_CARDINAL, 1); !pid.empty() && pid[0] != 0)
      facts.pid = pid[0];
    for (uint32_t state : cardinals(window, atoms_.wm_state, XCB_ATOM_ATOM, 64))
      if (state == atoms_.wm_state_fullscreen) facts.fullscreen_state = true;
    // Extents come as left, right, top, bottom, and a nonzero top is taken as a title bar: {1, 1,
    // 28, 1} gives true, {0, 0, 0, 0} gives false.
    if (auto extents = cardinals(window, atoms_.frame_extents, XCB_ATOM_CARDINAL, 4); extents.size() == 4)
      facts.title_bar = extents[2] > 0;  // left, right, top, bottom
    if (auto bypass = cardinals(window, atoms_.bypass_compositor, XCB_ATOM_CARDINAL, 1); !bypass.empty())
      facts.bypass_compositor = bypass[0] == 1;
    facts.rect = window_rect(window);
    facts.monitors = monitors();
    return facts;
  }

 private:
  void close() {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    name_.clear();
  }

  Atoms intern_atoms() {
    const char* names[] = {"_NET_ACTIVE_WINDOW",      "_NET_WM_PID",        "_NET_WM_STATE",
                           "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WM_BYPASS_COMPOSITOR"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    // All six requests are sent before any reply is awaited, so the interning costs one round trip
    // rather than six.
    for (size_t i = 0; i < std::size(names); ++i)
      cookies[i] = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t values[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
      auto reply = own(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
      values[i] = reply ? reply->atom : XCB_NONE;
    }
    return Atoms{values[0], values[1], values[2], values[3], values[4], values[5]};
  }

  bool has_randr_monitors() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (!extension || !extension->present) return false;
    // The version request offers 1.5; the monitors request is used only when the server answers
    // 1.5 or later.
    auto version = own(xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    return version && (version->major_version > 1 || version->minor_version >= 5);
  }

  // A 32-bit property of the given type, at most `count` values; empty when absent or of another type.
  std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t count) {
    if (property == XCB_NONE) return {};
    auto reply =
        own(xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, count), nullptr));
    // The property is asked for with a type, but a property of another type still gets a reply;
    // the type and the 32-bit format are checked before its bytes are read as uint32_t.
    if (!reply || reply->type != type || reply->format != 32) return {};
    auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by 4 gives the count of 32-bit values.
    int length = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<uint32_t>(values, values + std::max(length, 0));
  }

  std::optional<Rect> window_rect(xcb_window_t window) {
    auto geometry = own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    auto position = own(
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!geometry || !position) return std::nullopt;
    return Rect{position->dst_x, position->dst_y, std::int64_t{position->dst_x} + geometry->width,
                std::int64_t{position->dst_y} + geometry->height};
  }

  std::vector<Rect> monitors() {
    std::vector<Rect> out;
    if (randr_) {
      auto reply =
          own(xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr));
      if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
          out.push_back(Rect{it.data->x, it.data->y, std::int64_t{it.data->x} + it.data->width,
                             std::int64_t{it.data->y} + it.data->height});
      }
    }
    // With no monitors from RandR, the whole screen stands as one: a 1920x1080 screen gives {0, 0,
    // 1920, 1080}.
    if (out.empty()) out.push_back(screen_size_);
    return out;
  }

  xcb_connection_t* connection_ = nullptr;
  std::string name_;
  bool warned_ = false;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  Rect screen_size_;
  Atoms atoms_;
  bool randr_ = false;
};

}  // namespace

std::optional<ForegroundWindow> foreground_window() {
  const char* name = std::getenv("DISPLAY");
  // An unset or empty DISPLAY returns before any connection is tried.
  if (!name || !*name) return std::nullopt;
  // One Display serves every call; the mutex keeps calls from different threads from using its
  // connection at once.
  static std::mutex lock;
  static Display display;
  std::lock_guard guard(lock);
  if (!display.ensure(name)) return std::nullopt;
  return display.foreground();
}

}  // namespace duvuzav::platform
