// The windows: how they are made, what closing one does, where their views may go, and the window
// operations a page may ask for.
#include "platform/webview_gtk.h"

#include <filesystem>
#include <system_error>

#include "core/log.h"

namespace duvuzav::platform::gtk {
namespace {

bool has_state_atom(GdkWindow* window, const char* name) {
  if (!window) return false;
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_STATE"), gdk_atom_intern_static_string("ATOM"),
                        0, 1024, FALSE, &type, &format, &length, &data))
    return false;
  bool found = false;
  GdkAtom wanted = gdk_atom_intern(name, FALSE);
  auto* atoms = reinterpret_cast<GdkAtom*>(data);
  for (gint i = 0; i < length / gint(sizeof(GdkAtom)); ++i)
    if (atoms[i] == wanted) found = true;
  g_free(data);
  return found;
}

// Whether the machine has a graphics device to draw with (a DRM render node). Without one, WebKit's
// compositing runs on a software GL that redraws the whole view for every frame of an animation; its
// own painting redraws only what changed, which keeps a window that shows a pulsing dot nearly idle.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

std::optional<Webview::WindowFacts> GtkShell::window_facts(std::string_view label) {
  Window* window = find(label);
  if (!window) return std::nullopt;
  WindowFacts facts;
  GtkWindow* gtk = GTK_WINDOW(window->window);
  facts.decorated = gtk_window_get_decorated(gtk);
  GdkWindow* gdk = gtk_widget_get_window(window->window);
  facts.keep_above = has_state_atom(gdk, "_NET_WM_STATE_ABOVE");
  facts.skip_taskbar = has_state_atom(gdk, "_NET_WM_STATE_SKIP_TASKBAR");
  facts.title = gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : "";
  const char* uri = webkit_web_view_get_uri(window->view);
  facts.uri = uri ? uri : "";
  gtk_window_get_position(gtk, &facts.x, &facts.y);
  gtk_window_get_size(gtk, &facts.width, &facts.height);
  return facts;
}

void GtkShell::request_close(std::string_view label) {
  if (Window* window = find(label)) gtk_window_close(GTK_WINDOW(window->window));
}

void GtkShell::resize(std::string_view label, int width, int height) {
  if (Window* window = find(label)) gtk_window_resize(GTK_WINDOW(window->window), width, height);
}

void GtkShell::create_window(const WindowConfig& config) {
  auto entry = std::make_unique<Window>();
  Window* window = entry.get();
  window->shell = this;
  window->config = config;
  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk, config.title.c_str());
  gtk_window_set_default_size(gtk, config.width, config.height);
  gtk_window_set_decorated(gtk, config.decorations);
  gtk_window_set_keep_above(gtk, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar);
  // Showing a window never takes the focus (the live window appears beside the meeting without
  // taking the keyboard); focusing is a request of its own.
  gtk_window_set_focus_on_map(gtk, FALSE);

  install_bridge(*window);

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              window->content, "is-controlled-by-automation",
                                              gboolean(options_.automation), nullptr));
  g_object_unref(window->content);  // the view holds it
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(window->view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_widget_set_size_request(GTK_WIDGET(window->view), config.min_width, config.min_height);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_policy), window);
  if (options_.automation) g_signal_connect(window->view, "close", G_CALLBACK(on_automation_close), window);
  g_signal_connect(window->view, "print", G_CALLBACK(on_print), window);
  g_signal_connect(window->view, "script-dialog", G_CALLBACK(on_script_dialog), window);
  g_signal_connect(window->view, "run-file-chooser", G_CALLBACK(on_file_chooser), window);
  follow_tooltips(*window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Window*>(data)->page_load;
                   }),
                   window);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));  // the window itself stays hidden

  fit_before_showing(*window);
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window);

  webkit_web_view_load_uri(window->view, page_uri(config.page).c_str());
  {
    std::lock_guard guard(labels_lock_);
    labels_.insert(config.label);
  }
  windows_.emplace(config.label, std::move(entry));
}

// Closing a window only hides it: the main window by rule, and the live window too, since nothing
// would ever make it again (a key press of the window manager must not lose it until the next start).
gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkShell* shell = window->shell;
  std::string label = window->config.label;
  {
    std::lock_guard guard(shell->labels_lock_);
    shell->labels_.erase(label);
  }
  post([self = shell->weak(), label] {
    if (auto shell = self.lock()) shell->windows_.erase(label);
  });
}

gboolean GtkShell::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A file a page made (a blob of its own) is only ever saved, never shown in place of a page.
    WebKitURIResponse* response =
        webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const char* uri = webkit_uri_response_get_uri(response);
    if (!uri || !std::string_view(uri).starts_with("blob:")) return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Our own pages, files they made (saved, see above), and blank frames (a page may print through
  // one); nothing from anywhere else.
  if (own_page(uri) || own_blob(uri) || (uri && std::string_view(uri).starts_with("about:"))) return FALSE;
  log("[webview] refused to load {}", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The window operations a page may use, on its own window only.
bool GtkShell::window_operation(Window& window, std::string_view name) {
  GtkWindow* gtk = GTK_WINDOW(window.window);
  if (name == "hide") {
    gtk_widget_hide(window.window);
  } else if (name == "show") {
    gtk_widget_show(window.window);
  } else if (name == "close") {
    // Through the close request, like the close button: the window is hidden.
    post([self = weak(), label = window.config.label] {
      if (auto shell = self.lock()) shell->request_close(label);
    });
  } else if (name == "minimize") {
    gtk_window_iconify(gtk);
  } else if (name == "setFocus") {
    gtk_window_present(gtk);
  } else if (name == "startDragging") {
    // Moves with the pointer while its first button is held, as a title bar does.
    GdkDisplay* display = gtk_widget_get_display(window.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk, 1, x, y, GDK_CURRENT_TIME);
  } else {
    return false;
  }
  return true;
}

}  // namespace duvuzav::platform::gtk
