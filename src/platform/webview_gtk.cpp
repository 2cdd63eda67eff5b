// The shell on GTK 3 with WebKit2GTK 4.1 web views and an Ayatana AppIndicator menu.
#include "platform/webview.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include "core/log.h"
#include "core/version.h"
#include "platform/window_icons.h"

namespace duvuzav::platform {
namespace {

constexpr const char* HANDLER = "duvuzav";
// The script world that alone holds the native channel: no page script, in no frame, can reach it.
constexpr const char* SHELL_WORLD = "duvuzav-shell";
constexpr const char* APP_ID = "app.duvuzav.desktop";
// How long a thread waits for the main loop to answer a query before it takes "cannot be told".
constexpr auto QUERY_WAIT = std::chrono::seconds(2);

std::thread::id main_thread;

// The name a saved file gets from a page's suggestion: its last path element only, never a path.
std::string download_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
  if (suggested.empty() || suggested == "." || suggested == "..") return "download";
  return std::string(suggested);
}

bool own_page(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  return text.size() > PAGE_SCHEME.size() && text.starts_with(PAGE_SCHEME) && text[PAGE_SCHEME.size()] == ':';
}

// A blob: address that a page of ours made ("blob:duvuzav://app/<id>").
bool own_blob(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  return text.starts_with("blob:") && own_page(uri + 5);
}

std::string page_uri(std::string_view page) { return std::string(PAGE_SCHEME) + "://app/" + std::string(page); }

// Runs in the shell's own script world of the top frame only: the one way a call reaches the native
// channel is the top document's "duvuzav-call" event, which the page's bridge dispatches. Frames
// (of any origin) have neither the bridge nor the channel.
constexpr const char* RELAY_SCRIPT = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.duvuzav;
  if (!channel || window.top !== window) return;
  document.addEventListener("duvuzav-call", (event) => {
    if (typeof event.detail === "string") channel.postMessage(event.detail);
  });
})();
)js";

// Runs a function on the main loop; the source holds it until it has run.
void post(std::function<void()> work) {
  auto* held = new std::function<void()>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void finish_script(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    log("[webview] script failed: {}", error->message);
    g_error_free(error);
  }
}

// Calls `window.__DUVUZAV__.<body>` in a page with named text/number/boolean arguments.
void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, finish_script,
                                                 nullptr);
}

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

class GtkShell;

struct Window {
  GtkShell* shell = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  uint64_t page_load = 0;  // replies to calls of an earlier load of the page are dropped
};

class GtkShell final : public Webview, public std::enable_shared_from_this<GtkShell> {
 public:
  explicit GtkShell(Options options) : options_(std::move(options)) {}

  ~GtkShell() override {
    // Questions still open go unanswered: their files are not saved.
    while (!save_questions_.empty()) answer_save(save_questions_.front().chooser, std::nullopt);
    for (auto& [label, window] : windows_) {
      g_signal_handlers_disconnect_by_data(window->window, window.get());
      g_signal_handlers_disconnect_by_data(window->content, window.get());
      gtk_widget_destroy(window->window);
    }
    if (map_hook_) g_signal_remove_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), map_hook_);
    if (indicator_) g_object_unref(indicator_);
    if (context_) g_object_unref(context_);
  }

  Result<void> start() {
    if (!options_.automation) {
      // The inspector server is the way in for automation and remote inspection: a normal start
      // never opens it, whatever the environment says.
      g_unsetenv("WEBKIT_INSPECTOR_SERVER");
      g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    context_ = webkit_web_context_new();
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
    if (const char* folder = g_getenv("DUVUZAV_PRINTS"); folder && *folder) start_printing_to_files(folder);
    webkit_web_context_register_uri_scheme(context_, PAGE_SCHEME.data(), serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME.data());
    // WebKit reports "C" otherwise, and the pages choose their language from it.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (const char* value = std::getenv(name); value && *value) {
        locale = value;
        break;
      }
    if (locale) {
      auto languages = preferred_languages(locale);
      std::vector<const char*> list;
      for (const auto& language : languages) list.push_back(language.c_str());
      list.push_back(nullptr);
      if (!languages.empty()) webkit_web_context_set_preferred_languages(context_, list.data());
    }
    set_default_window_icons(options_.icons);
    for (const auto& config : options_.windows) create_window(config);
    return {};
  }

  // --- AppHandle ----------------------------------------------------------------------------------

  void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    on_main([self = weak(), label = std::string(window), event = std::string(event), payload = std::move(payload)] {
      auto shell = self.lock();
      if (!shell) return;
      for (auto& [name, entry] : shell->windows_) {
        if (!label.empty() && name != label) continue;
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

  bool has_window(std::string_view label) override {
    std::lock_guard guard(labels_lock_);
    return labels_.contains(label);
  }
  void show_window(std::string_view label) override {
    on_window(label, [](Window& w) { gtk_widget_show(w.window); });
  }
  void hide_window(std::string_view label) override {
    on_window(label, [](Window& w) { gtk_widget_hide(w.window); });
  }
  void unminimize_window(std::string_view label) override {
    on_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  void focus_window(std::string_view label) override {
    on_window(label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  void move_window(std::string_view label, int x, int y) override {
    // The helpers speak physical pixels; GTK places windows in logical ones.
    on_window(label, [x, y](Window& w) {
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
  }
  std::optional<bool> window_visible(std::string_view label) override {
    return query<bool>(label, [](Window& w) { return bool(gtk_widget_get_visible(w.window)); });
  }
  std::optional<Size> window_outer_size(std::string_view label) override {
    return query<Size>(label, [](Window& w) {
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      if (gdk && gtk_widget_get_visible(w.window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        return Size{frame.width * scale, frame.height * scale};
      }
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
      return Size{width * scale, height * scale};
    });
  }
  std::optional<Rect> primary_work_area() override {
    return on_main_answer<Rect>([]() -> std::optional<Rect> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return std::nullopt;
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return std::nullopt;
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
      return Rect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    });
  }

  // --- Webview ------------------------------------------------------------------------------------

  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }

  Result<void> build_tray(TrayMenu menu) override {
    if (indicator_) return fail("the notification-area icon exists already");
    tray_ = std::move(menu);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    indicator_ = app_indicator_new_with_path(APP_ID, tray_.icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             tray_.icon_theme_path.empty() ? nullptr : tray_.icon_theme_path.c_str());
#pragma GCC diagnostic pop
    if (!indicator_) return fail("could not create the notification-area icon");
    app_indicator_set_title(indicator_, tray_.title.c_str());
    GtkWidget* menu_widget = gtk_menu_new();
    for (const auto& item : tray_.items) {
      if (item.separator_before) gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), gtk_separator_menu_item_new());
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data_full(G_OBJECT(entry), "duvuzav-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                         auto* shell = static_cast<GtkShell*>(data);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "duvuzav-id"));
                         if (id && shell->tray_.on_item) shell->tray_.on_item(id);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), entry);
      if (item.id == tray_.activate_id) app_indicator_set_secondary_activate_target(indicator_, entry);
    }
    gtk_widget_show_all(menu_widget);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_widget));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  int run(std::function<void()> ready) override {
    if (ended_) return exit_code_;
    loop_ = g_main_loop_new(nullptr, FALSE);
    post([ready = std::move(ready)] {
      if (ready) ready();
    });
    if (!ended_) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return exit_code_;
  }

  void exit(int code) override {
    on_main([self = weak(), code] {
      auto shell = self.lock();
      if (!shell || shell->ended_) return;
      shell->exit_code_ = code;
      shell->ended_ = true;
      if (shell->loop_) g_main_loop_quit(shell->loop_);
    });
  }

  void reload(std::string_view label) override {
    if (Window* window = find(label)) webkit_web_view_load_uri(window->view, page_uri(window->config.page).c_str());
  }

  std::optional<WindowFacts> window_facts(std::string_view label) override {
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

  void request_close(std::string_view label) override {
    if (Window* window = find(label)) gtk_window_close(GTK_WINDOW(window->window));
  }

  void resize(std::string_view label, int width, int height) override {
    if (Window* window = find(label)) gtk_window_resize(GTK_WINDOW(window->window), width, height);
  }

  std::optional<std::string> answer_save_question(const std::optional<std::string>& path) override {
    if (save_questions_.empty()) return std::nullopt;
    std::string name = save_questions_.front().name;
    answer_save(save_questions_.front().chooser, path);
    return name;
  }

 private:
  std::weak_ptr<GtkShell> weak() { return weak_from_this(); }

  static void on_main(std::function<void()> work) {
    if (std::this_thread::get_id() == main_thread)
      work();
    else
      post(std::move(work));
  }

  // Runs `work` on the main loop with the window; nothing when the window does not exist.
  void on_window(std::string_view label, std::function<void(Window&)> work) {
    on_main([self = weak(), label = std::string(label), work = std::move(work)] {
      auto shell = self.lock();
      if (!shell) return;
      if (Window* window = shell->find(label)) work(*window);
    });
  }

  template <class T>
  std::optional<T> on_main_answer(std::function<std::optional<T>()> work) {
    if (std::this_thread::get_id() == main_thread) return work();
    if (ended_) return std::nullopt;
    auto answer = std::make_shared<std::promise<std::optional<T>>>();
    auto future = answer->get_future();
    post([answer, work = std::move(work)] { answer->set_value(work()); });
    if (future.wait_for(QUERY_WAIT) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  template <class T>
  std::optional<T> query(std::string_view label, std::function<T(Window&)> work) {
    return on_main_answer<T>([self = weak(), label = std::string(label), work = std::move(work)]() -> std::optional<T> {
      auto shell = self.lock();
      if (!shell) return std::nullopt;
      Window* window = shell->find(label);
      if (!window) return std::nullopt;
      return work(*window);
    });
  }

  Window* find(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  void create_window(const WindowConfig& config) {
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

    window->content = webkit_user_content_manager_new();
    // Only pages of our own scheme get the bridge.
    std::string allowed = std::string(PAGE_SCHEME) + "://*/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(window->content, script);
    webkit_user_script_unref(script);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, SHELL_WORLD, allow_list, nullptr);
    webkit_user_content_manager_add_script(window->content, relay);
    webkit_user_script_unref(relay);
    g_signal_connect(window->content, "script-message-received::duvuzav", G_CALLBACK(on_message), window);
    webkit_user_content_manager_register_script_message_handler_in_world(window->content, HANDLER, SHELL_WORLD);

    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                                window->content, "is-controlled-by-automation",
                                                gboolean(options_.automation), nullptr));
    g_object_unref(window->content);  // the view holds it
    gtk_widget_set_size_request(GTK_WIDGET(window->view), config.min_width, config.min_height);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_policy), window);
    if (options_.automation) g_signal_connect(window->view, "close", G_CALLBACK(on_automation_close), window);
    if (print_folder_) g_signal_connect(window->view, "print", G_CALLBACK(on_print), this);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Window*>(data)->page_load;
                     }),
                     window);
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    gtk_widget_show(GTK_WIDGET(window->view));  // the window itself stays hidden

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
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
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

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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

  // --- printing to files ---------------------------------------------------------------------------
  //
  // Where DUVUZAV_PRINTS names a folder, what a page prints becomes a PDF file there (print-1.pdf,
  // print-2.pdf, ...) and nobody is asked anything, so that a test sees what a person would get on
  // paper. Otherwise a page's print shows the toolkit's print dialog.
  //
  // WebKit prints the frame that called print() only through its own dialog: a print started by the
  // embedder always prints the top document, not the frame (a page prints from a frame of its own). So
  // the dialog still runs, set up for the file printer and the next file, and is answered as soon as it
  // has selected that printer.

  void start_printing_to_files(const char* folder) {
    print_folder_ = std::filesystem::path(folder);
    // Every dialog the toolkit maps passes here; only a print dialog that a print of ours opened is
    // answered.
    map_hook_ = g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_widget_mapped, this, nullptr);
  }

  // The printer that writes files, or null when the toolkit has none (its file back end is missing).
  static GtkPrinter* file_printer() {
    GtkPrinter* found = nullptr;
    gtk_enumerate_printers(
        [](GtkPrinter* printer, gpointer data) -> gboolean {
          if (std::string_view(G_OBJECT_TYPE_NAME(gtk_printer_get_backend(printer))) != "GtkPrintBackendFile")
            return FALSE;
          *static_cast<GtkPrinter**>(data) = GTK_PRINTER(g_object_ref(printer));
          return TRUE;
        },
        &found, nullptr, TRUE);
    return found;
  }

  // The first print-<n>.pdf that is not there yet.
  std::filesystem::path next_print_file() {
    for (;;) {
      auto file = *print_folder_ / std::format("print-{}.pdf", ++prints_made_);
      std::error_code error;
      if (!std::filesystem::exists(file, error) && !error) return file;
    }
  }

  static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    GtkPrinter* printer = file_printer();
    if (!printer) {
      log("[webview] cannot print to a file: the toolkit has no file printer");
      return TRUE;  // the page's print ends without paper
    }
    auto file = shell->next_print_file();
    char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    char* folder_uri = g_filename_to_uri(shell->print_folder_->c_str(), nullptr, nullptr);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The file back end builds its file name from the folder and base name; the address says it whole.
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder_uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, file.stem().c_str());
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    g_free(folder_uri);
    g_free(uri);
    g_object_unref(printer);

    g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                       log("[webview] printing failed: {}", error ? error->message : "");
                     }),
                     nullptr);
    g_signal_connect_data(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer file) {
                            log("[webview] printed to {}", static_cast<const char*>(file));
                          }),
                          g_strdup(file.c_str()), [](gpointer file, GClosure*) { g_free(file); }, GConnectFlags(0));
    ++shell->prints_waiting_;
    return FALSE;  // WebKit opens its dialog for the frame, answered in on_widget_mapped
  }

  static gboolean on_widget_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
    if (shell->prints_waiting_ == 0 || !GTK_IS_PRINT_UNIX_DIALOG(widget)) return TRUE;
    --shell->prints_waiting_;
    g_signal_connect(widget, "notify::selected-printer", G_CALLBACK(answer_print_dialog), nullptr);
    answer_print_dialog(GTK_PRINT_UNIX_DIALOG(widget), nullptr, nullptr);
    return TRUE;
  }

  // Prints once the dialog has the file printer selected (its list fills in as the back ends answer).
  static void answer_print_dialog(GtkPrintUnixDialog* dialog, GParamSpec*, gpointer) {
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
    if (!printer || std::string_view(G_OBJECT_TYPE_NAME(gtk_printer_get_backend(printer))) != "GtkPrintBackendFile")
      return;
    g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(answer_print_dialog), nullptr);
    // From the dialog's own loop, once the selection has settled.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer dialog) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(dialog), g_object_unref);
  }

  // A WebDriver session drives the windows as they are: its first browsing context is the first
  // window's view, and every window's view is one of its window handles. No other view is made.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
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

  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer data) {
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
  static void on_automation_close(WebKitWebView*, gpointer data) {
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

  // A file a page saves (an export): the user chooses where, starting from the suggested name's base
  // name. Under automation it goes to the folder DUVUZAV_DOWNLOADS names (or the user's download
  // folder) without a question, so that a test drives the program as it is.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), data);
  }

  static gboolean on_download_destination(WebKitDownload* download, const char* suggested, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    std::string name = download_name(suggested ? suggested : "");
    if (shell->options_.automation) {
      const char* folder = g_getenv("DUVUZAV_DOWNLOADS");
      if (!folder || !*folder) folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      if (!folder) folder = g_get_home_dir();
      save_download(download, (std::filesystem::path(folder) / name).string());
      return TRUE;
    }
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, toplevel && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
    g_object_ref(download);  // until the user answers
    shell->save_questions_.push_back({chooser, download, name});
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* chooser, int response, gpointer data) {
                       char* file = response == GTK_RESPONSE_ACCEPT
                                        ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))
                                        : nullptr;
                       // The chooser asked before overwriting.
                       static_cast<GtkShell*>(data)->answer_save(GTK_FILE_CHOOSER_NATIVE(chooser),
                                                                 file ? std::optional<std::string>(file) : std::nullopt);
                       g_free(file);
                     }),
                     shell);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;  // the destination comes with the answer
  }

  // Saves the download of a pending question to `path`, or cancels it; the question goes.
  void answer_save(GtkFileChooserNative* chooser, const std::optional<std::string>& path) {
    auto question = std::ranges::find(save_questions_, chooser, &SaveQuestion::chooser);
    if (question == save_questions_.end()) return;
    if (path)
      save_download(question->download, *path);
    else
      webkit_download_cancel(question->download);
    g_object_unref(question->download);
    save_questions_.erase(question);
    g_signal_handlers_disconnect_by_data(chooser, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
  }

  static void save_download(WebKitDownload* download, const std::string& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
      webkit_download_cancel(download);
      return;
    }
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    if (path.empty() || path == "/") path = "/index.html";
    auto found = shell->options_.assets.find(path);
    GInputStream* stream;
    WebKitURISchemeResponse* response;
    if (found == shell->options_.assets.end()) {
      static constexpr std::string_view missing = "Not Found";
      stream = g_memory_input_stream_new_from_data(missing.data(), gssize(missing.size()), nullptr);
      response = webkit_uri_scheme_response_new(stream, gint64(missing.size()));
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    } else {
      // The bytes live as long as the shell, which outlives its web context.
      const std::string& bytes = found->second;
      stream = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
      response = webkit_uri_scheme_response_new(stream, gint64(bytes.size()));
      webkit_uri_scheme_response_set_status(response, 200, nullptr);
      webkit_uri_scheme_response_set_content_type(response, std::string(content_type(path)).c_str());
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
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
    const Json* id = json::member(*message, "id");
    const std::string* kind = json::text_member(*message, "kind");
    const std::string* name = json::text_member(*message, "name");
    if (!id || !id->is_number_integer() || !kind || !name) return;
    window->shell->handle_call(*window, id->get<int64_t>(), *kind, *name, json::member(*message, "args"));
  }

  void handle_call(Window& window, int64_t id, const std::string& kind, const std::string& name, const Json* args) {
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

  // The window operations a page may use, on its own window only.
  bool window_operation(Window& window, std::string_view name) {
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

  struct SaveQuestion {
    GtkFileChooserNative* chooser;
    WebKitDownload* download;
    std::string name;  // the name suggested to the user
  };

  Options options_;
  WebKitWebContext* context_ = nullptr;
  std::vector<SaveQuestion> save_questions_;  // files a page saves, waiting for the user's answer
  std::optional<std::filesystem::path> print_folder_;  // where prints become files, when they do
  unsigned prints_made_ = 0;
  unsigned prints_waiting_ = 0;  // prints whose dialog is still to be answered
  gulong map_hook_ = 0;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
  std::mutex labels_lock_;
  std::set<std::string, std::less<>> labels_;  // the windows that exist, for any thread
  CommandHandler handler_;
  TrayMenu tray_;
  AppIndicator* indicator_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ended_ = false;
  std::atomic<int> exit_code_ = 0;
};

}  // namespace

Result<std::shared_ptr<Webview>> Webview::create(Options options) {
  if (main_thread != std::thread::id() && main_thread != std::this_thread::get_id())
    return fail("the shell belongs to the thread that first created it");
  if (main_thread == std::thread::id()) {
    // X11 (XWayland under Wayland) where there is one: only there can a window be placed, kept above
    // the others and left out of the taskbar.
    gdk_set_allowed_backends("x11,*");
    g_set_prgname(APP_ID);
    g_set_application_name("Duvuzav");
    // The indicator library warns at every start that it is deprecated; its other messages pass.
    g_log_set_handler(
        "libayatana-appindicator", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
          if (message && std::string_view(message).find("is deprecated") != std::string_view::npos) return;
          g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
  }
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
  main_thread = std::this_thread::get_id();
  auto shell = std::make_shared<GtkShell>(std::move(options));
  TRY(shell->start());
  return shell;
}

bool pump_until(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
      if (done()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace duvuzav::platform
