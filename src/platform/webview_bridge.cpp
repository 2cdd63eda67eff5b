// The toolkit-free parts of the shell: the window table, content types, the page bridge's script and
// the web view's languages.
#include "platform/webview.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "core/windows.h"

namespace duvuzav::platform {

// Labels come from core/windows.h, and each page names an asset path without its leading "/".
std::vector<WindowConfig> desktop_windows() {
  return {
      {.label = std::string(MAIN_WINDOW),
       .page = "index.html",
       .title = "Duvuzav!",
       .width = 1120,
       .height = 780,
       .min_width = 420,
       .min_height = 500},
      {.label = std::string(LIVE_WINDOW),
       .page = "live.html",
       .title = "Duvuzav! Live",
       .width = 380,
       .height = 500,
       .min_width = 280,
       .min_height = 120,
       .decorations = false,  // the page draws its own header, which is a drag region
       .always_on_top = true,
       .skip_taskbar = true},
  };
}

// Example: wanted 1120x780, minimum 420x500, area 1366x738 at (0, 0), frame 10x40. Since 780 + 40
// > 738, height becomes min(780, 698) = 698 and width stays 1120. x = (1366 - 1120 - 10) / 2 = 118
// and y = (738 - 698 - 40) / 2 = 0.
WindowFit fit_window(WindowFit::Size wanted, WindowFit::Size minimum, const AppHandle::Rect& area,
                     WindowFit::Size frame) {
  if (wanted.width + frame.width <= area.width && wanted.height + frame.height <= area.height)
    return {.width = wanted.width, .height = wanted.height};
  WindowFit fit{.centred = true};
  // The minimum wins over the area, so a window can come out larger than a small area; the max(0,
  // ...) below then pins it to the area's top-left corner.
  fit.width = std::max(minimum.width, std::min(wanted.width, area.width - frame.width));
  fit.height = std::max(minimum.height, std::min(wanted.height, area.height - frame.height));
  fit.x = area.x + std::max(0, (area.width - fit.width - frame.width) / 2);
  fit.y = area.y + std::max(0, (area.height - fit.height - frame.height) / 2);
  return fit;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Matching is by suffix and case-sensitive, with the first entry that matches winning:
  // "logo.PNG" or a path with no extension falls through to the binary type below.
  for (const auto& [extension, type] : types)
    if (path.ends_with(extension)) return type;
  return "application/octet-stream";
}

std::string settle_text(const CommandAnswer& answer) {
  // Both a result and a rejection pass through text::sanitize.
  return text::sanitize(answer ? *answer : answer.error());
}

// The script returns at once on a second run, so the bridge is installed only once. Ids start at
// 1, and _settle ignores an id it no longer holds, so a second settle of one call does nothing.
// listen returns a function that removes that one handler. _emit loops over a copy of the handler
// set, so a handler that unsubscribes during its call does not disturb the loop. A null payload
// reaches handlers as null. The bridge is frozen and non-enumerable on window.
std::string_view bridge_script() {
  // Calls carry an id; the shell settles them through _settle. Events come through _emit. Both take
  // texts: results and payloads are JSON texts parsed here. A call leaves as a "duvuzav-call" event
  // on the document, which the shell's own script world passes on (the page has no native channel).
  static constexpr std::string_view script = R"js((() => {
  if (window.__DUVUZAV__) return;
  const root = document;
  const send = (text) => { root.dispatchEvent(new CustomEvent("duvuzav-call", { detail: text })); };
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const call = (kind, name, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    try {
      send(JSON.stringify({ id, kind, name, args: args === undefined ? {} : args }));
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });
  const windowCall = (name) => () => call("window", name, {});
  const bridge = {
    invoke: (name, args) => call("invoke", String(name), args),
    listen(event, handler) {
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = (message) => handler(message);
      listeners.get(key).add(entry);
      return () => { const set = listeners.get(key); if (set) set.delete(entry); };
    },
    window: Object.freeze({
      hide: windowCall("hide"),
      show: windowCall("show"),
      close: windowCall("close"),
      minimize: windowCall("minimize"),
      setFocus: windowCall("setFocus"),
      startDragging: windowCall("startDragging"),
    }),
    _settle(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (!ok) { call.reject(text); return; }
      let value;
      try { value = JSON.parse(text); } catch (error) { call.reject(String(error)); return; }
      call.resolve(value);
    },
    _emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      let value = null;
      if (payload !== null) {
        try { value = JSON.parse(payload); } catch (error) { console.error(error); return; }
      }
      for (const handler of [...set]) {
        try { handler({ event, payload: value }); } catch (error) { console.error(error); }
      }
    },
  };
  Object.defineProperty(window, "__DUVUZAV__", { value: Object.freeze(bridge), enumerable: false });
})();
)js";
  return script;
}

std::vector<std::string> preferred_languages(std::string_view locale) {
  // "th_TH.UTF-8@modifier" → "th-TH", then the bare language as a fallback.
  if (auto at = locale.find_first_of(".@"); at != std::string_view::npos) locale = locale.substr(0, at);
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  std::vector<std::string> out{tag};
  // "pt-BR" adds "pt" after it, "en" gives only ["en"], and dash > 0 keeps a tag that starts with
  // "-" from adding an empty language.
  if (auto dash = tag.find('-'); dash != std::string::npos && dash > 0) out.push_back(tag.substr(0, dash));
  return out;
}

}  // namespace duvuzav::platform
