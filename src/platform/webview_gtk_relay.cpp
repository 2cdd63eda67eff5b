// The bridge between a window's page and the native side: the page's calls reach the shell through a
// channel only the shell's own script world holds, and answers and events go back into the page.
#include "platform/webview_gtk.h"

#include "core/log.h"

namespace duvuzav::platform::gtk {
namespace {

constexpr const char* HANDLER = "duvuzav";

// Runs in the shell's own script world of the top frame only: the one way a call reaches the native
// channel is the top document's "duvuzav-call" event, which the page's bridge dispatches. Frames
// (of any origin) have neither the bridge nor the channel. The language the page gives its document
// goes to the shell too, for the texts of the boxes and dialogs it shows for the page, and so does the
// title of a frame that loaded, for the name of the file a frame prints to (the toolkit's print does
// not tell which frame prints).
constexpr const char* RELAY_SCRIPT = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.duvuzav;
  if (!channel || window.top !== window) return;
  document.addEventListener("duvuzav-call", (event) => {
    if (typeof event.detail === "string") channel.postMessage(event.detail);
  });
  let told = null;
  const tell = () => {
    const language = document.documentElement ? document.documentElement.lang : "";
    if (language === told) return;
    told = language;
    channel.postMessage(JSON.stringify({ kind: "language", language }));
  };
  new MutationObserver(tell).observe(document, { subtree: true, attributes: true, attributeFilter: ["lang"] });
  document.addEventListener("DOMContentLoaded", tell);
  document.addEventListener("load", (event) => {
    const frame = event.target;
    if (!(frame instanceof HTMLIFrameElement)) return;
    let title = "";
    try {
      title = frame.contentDocument ? frame.contentDocument.title : "";
    } catch (error) {
      // another origin's frame keeps its title
    }
    channel.postMessage(JSON.stringify({ kind: "frame-title", title }));
  }, true);
})();
)js";

void finish_script(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    log("[webview] script failed: {}", error->message);
    g_error_free(error);
  }
}

}  // namespace

void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
  // The web view never drops the floating reference of the arguments it is given: without a reference
  // of ours, sunk here and dropped once the call is made, every call's arguments (an event's payload,
  // an answer's whole text) stayed in memory for the life of the process.
  g_variant_ref_sink(arguments);
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, finish_script,
                                                 nullptr);
  g_variant_unref(arguments);
}

void GtkShell::install_bridge(Window& window) {
  window.content = webkit_user_content_manager_new();
  // Only pages of our own scheme get the bridge.
  std::string allowed = std::string(PAGE_SCHEME) + "://*/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, SHELL_WORLD, allow_list, nullptr);
  webkit_user_content_manager_add_script(window.content, relay);
  webkit_user_script_unref(relay);
  g_signal_connect(window.content, "script-message-received::duvuzav", G_CALLBACK(on_message), &window);
  webkit_user_content_manager_register_script_message_handler_in_world(window.content, HANDLER, SHELL_WORLD);
}

void GtkShell::emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) {
  deliver(window, event, std::move(payload), false);
}

// Each event is a script call into the window's web process: a hidden window is not woken for
// something that the next event replaces anyway.
void GtkShell::emit_passing_text(std::string_view window, std::string_view event, std::optional<std::string> payload) {
  deliver(window, event, std::move(payload), true);
}

void GtkShell::deliver(std::string_view window, std::string_view event, std::optional<std::string> payload,
                       bool shown_only) {
  on_main([self = weak(), label = std::string(window), event = std::string(event), payload = std::move(payload),
           shown_only] {
    auto shell = self.lock();
    if (!shell) return;
    for (auto& [name, entry] : shell->windows_) {
      if (!label.empty() && name != label) continue;
      if (shown_only && !gtk_widget_get_visible(entry->window)) continue;
      GVariantDict arguments;
      g_variant_dict_init(&arguments, nullptr);
      g_variant_dict_insert(&arguments, "event", "s", event.c_str());
      if (payload) g_variant_dict_insert(&arguments, "payload", "s", payload->c_str());
      call_page(entry->view,
                payload ? "if (window.__DUVUZAV__) window.__DUVUZAV__._emit(event, payload);"
                        : "if (window.__DUVUZAV__) window.__DUVUZAV__._emit(event, null);",
                g_variant_dict_end(&arguments));
    }
  });
}

void GtkShell::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // A page from anywhere else is never answered.
  if (!own_page(webkit_web_view_get_uri(window->view))) {
    log("[webview] refused a call from {}", webkit_web_view_get_uri(window->view) ? webkit_web_view_get_uri(window->view) : "");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  auto message = json::parse(text ? std::string_view(text) : std::string_view());
  g_free(text);
  if (!message || !message->is_object()) return;
  const std::string* kind = json::text_member(*message, "kind");
  if (kind && *kind == "language") {
    if (const std::string* language = json::text_member(*message, "language")) window->language = *language;
    return;
  }
  if (kind && *kind == "frame-title") {
    if (const std::string* title = json::text_member(*message, "title")) window->frame_title = *title;
    return;
  }
  const Json* id = json::member(*message, "id");
  const std::string* name = json::text_member(*message, "name");
  if (!id || !id->is_number_integer() || !kind || !name) return;
  window->shell->handle_call(*window, id->get<int64_t>(), *kind, *name, json::member(*message, "args"));
}

void GtkShell::handle_call(Window& window, int64_t id, const std::string& kind, const std::string& name, const Json* args) {
  auto reply = [self = weak(), label = window.config.label, load = window.page_load, id](CommandAnswer answer) {
    on_main([self, label, load, id, answer = std::move(answer)] {
      auto shell = self.lock();
      if (!shell) return;
      Window* window = shell->find(label);
      if (!window || window->page_load != load) return;
      GVariantDict arguments;
      g_variant_dict_init(&arguments, nullptr);
      g_variant_dict_insert(&arguments, "id", "d", double(id));
      // Numbers and texts only: the call refuses other argument types.
      g_variant_dict_insert(&arguments, "ok", "d", answer.has_value() ? 1.0 : 0.0);
      g_variant_dict_insert(&arguments, "text", "s", settle_text(answer).c_str());
      call_page(window->view, "if (window.__DUVUZAV__) window.__DUVUZAV__._settle(id, ok, text);",
                g_variant_dict_end(&arguments));
    });
  };
  if (kind == "window") {
    if (!window_operation(window, name)) {
      reply(std::unexpected(std::string("window operation not allowed: ") + name));
      return;
    }
    reply(std::string("null"));
    return;
  }
  if (kind != "invoke") return;
  Json arguments = args ? *args : Json::object();
  if (!handler_ || !handler_(window.config.label, name, arguments, reply))
    reply(std::unexpected(std::string(UNKNOWN_COMMAND) + ": " + name));
}

}  // namespace duvuzav::platform::gtk
