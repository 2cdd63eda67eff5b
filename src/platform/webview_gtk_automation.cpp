// WebDriver sessions over the program's own windows, and the test hooks' scripts and snapshots.
#include "platform/webview_gtk.h"

#include <cstdio>

#include "core/log.h"
#include "core/version.h"

namespace duvuzav::platform::gtk {
namespace {

// The script world of the test hooks' scripts (see `run_script`).
constexpr const char* TEST_WORLD = "duvuzav-test";

}  // namespace

// A WebDriver session drives the windows as they are: its first browsing context is the first
// window's view, and every window's view is one of its window handles. No other view is made.
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "duvuzav");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(VERSION).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  log("[webview] automation session started");
}

WebKitWebView* GtkShell::on_automation_view(WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (g_object_get_data(G_OBJECT(session), "duvuzav-view-given") || shell->options_.windows.empty()) return nullptr;
  Window* first = shell->find(shell->options_.windows.front().label);
  if (!first) return nullptr;
  g_object_set_data(G_OBJECT(session), "duvuzav-view-given", GINT_TO_POINTER(1));
  // The caller takes a reference.
  return WEBKIT_WEB_VIEW(g_object_ref(first->view));
}

// The session closes a browsing context: that window goes, and the program ends with the last one
// (so the end of a session ends the program, as a person's quitting would).
void GtkShell::on_automation_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  post([self = window->shell->weak(), label = window->config.label] {
    auto shell = self.lock();
    if (!shell) return;
    // A window that is gone already stays in the table until its own idle turn: destroy it once.
    if (shell->has_window(label))
      if (Window* window = shell->find(label)) gtk_widget_destroy(window->window);
    std::lock_guard guard(shell->labels_lock_);
    if (shell->labels_.empty()) shell->exit(0);
  });
}

void GtkShell::run_script(std::string_view label, std::string body, CommandReply done) {
  on_main([self = weak(), label = std::string(label), body = std::move(body), done = std::move(done)]() mutable {
    auto shell = self.lock();
    Window* window = shell ? shell->find(label) : nullptr;
    if (!window) {
      done(std::unexpected("no window " + label));
      return;
    }
    webkit_web_view_call_async_javascript_function(
        window->view, body.c_str(), -1, nullptr, TEST_WORLD, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<CommandReply> done(static_cast<CommandReply*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            std::string message = error ? error->message : "the script failed";
            if (error) g_error_free(error);
            (*done)(std::unexpected(message));
            return;
          }
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          std::string text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
          (*done)(text);
        },
        new CommandReply(std::move(done)));
  });
}

void GtkShell::save_snapshot(std::string_view label, std::string path,
                             std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  on_main([self = weak(), label = std::string(label), path = std::move(path), done = std::move(done)]() mutable {
    auto shell = self.lock();
    Window* window = shell ? shell->find(label) : nullptr;
    if (!window) {
      done("no window " + label);
      return;
    }
    struct Pending {
      std::string path;
      Done done;
    };
    webkit_web_view_get_snapshot(
        window->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!surface) {
            std::string message = error ? error->message : "no snapshot";
            if (error) g_error_free(error);
            pending->done(message);
            return;
          }
          cairo_status_t written = cairo_surface_write_to_png(surface, pending->path.c_str());
          cairo_surface_destroy(surface);
          if (written != CAIRO_STATUS_SUCCESS)
            pending->done("cannot write " + pending->path + ": " + cairo_status_to_string(written));
          else
            pending->done(std::nullopt);
        },
        new Pending{std::move(path), std::move(done)});
  });
}

}  // namespace duvuzav::platform::gtk
