// The shell's start-up, its web context, the main loop and the AppHandle requests.
#include "platform/webview_gtk.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"
#include "platform/window_icons.h"

namespace duvuzav::platform::gtk {

std::thread::id main_thread;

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

bool own_page(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  return text.size() > PAGE_SCHEME.size() && text.starts_with(PAGE_SCHEME) && text[PAGE_SCHEME.size()] == ':';
}

bool own_blob(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  return text.starts_with("blob:") && own_page(uri + 5);
}

std::string page_uri(std::string_view page) { return std::string(PAGE_SCHEME) + "://app/" + std::string(page); }

GtkShell::~GtkShell() {
  close_windows();
  if (map_hook_) g_signal_remove_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), map_hook_);
  if (fit_hook_) g_signal_remove_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), fit_hook_);
  if (indicator_) g_object_unref(indicator_);
}

namespace {

// How long the web processes have to end once their windows and context are gone; seen well under a
// second. One still running after that is killed: it holds the requests to end blocked.
constexpr auto WEB_PROCESSES_END = std::chrono::seconds(5);

// The web processes (the engine's web, network and graphics helpers) that this process started and
// that have not ended, or have ended but were not yet reaped (the toolkit reaps them on a thread of
// its own): none is left to the system as a zombie.
std::vector<pid_t> running_web_processes() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    auto read = files::read("/proc/" + std::to_string(pid) + "/stat");
    if (!read) continue;
    const std::string& stat = *read;
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    if (!stat.substr(open + 1, close - open - 1).starts_with("WebKit")) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == self) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

}  // namespace

// The windows go, then the web context with them, which tells each web process to end; they are
// waited for, so nothing of the windows outlives the shell.
void GtkShell::close_windows() {
  if (tooltip_check_) g_source_remove(tooltip_check_);
  tooltip_check_ = 0;
  // Questions still open go unanswered: their files are not saved.
  while (!save_questions_.empty()) answer_save(save_questions_.front().chooser, std::nullopt);
  std::set<std::string, std::less<>> open;
  {
    std::lock_guard guard(labels_lock_);
    open.swap(labels_);
  }
  // Freed once the web context is gone, after anything of the engine that may still call them.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, window] : windows) {
    // A window destroyed already (an automation session closed it) keeps its entry only until its
    // own idle turn.
    if (!open.contains(label)) continue;
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    gtk_widget_destroy(window->window);
  }
  if (!context_) return;
  GObject* context = G_OBJECT(context_);
  g_object_add_weak_pointer(context, reinterpret_cast<gpointer*>(&context));
  g_object_unref(context_);
  context_ = nullptr;
  if (context) {
    // Only an automation session keeps the context (and its first view) after us, until its driver
    // goes: the web processes stay with it, and end with this process.
    g_object_remove_weak_pointer(context, reinterpret_cast<gpointer*>(&context));
    return;
  }
  // The engine closes its connections to them on the main context.
  if (pump_until([] { return running_web_processes().empty(); }, WEB_PROCESSES_END.count())) return;
  for (pid_t pid : running_web_processes()) {
    log("[webview] web process {} still running after its windows closed: killed", pid);
    ::kill(pid, SIGKILL);
  }
}

Result<void> GtkShell::start() {
  if (!options_.automation) {
    // The inspector server is the way in for automation and remote inspection: a normal start
    // never opens it, whatever the environment says.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // The web processes' script engine collects its young objects often and its old ones only when its timers
  // and idle moments allow, judged from its past collections. On a busy machine it often stopped collecting
  // old objects for good (young collections only for over a thousand lines): all that a line had left behind
  // once it was old stayed, with the rows and strings it holds, until the heap reached its size for a
  // collection by allocation, and the main window grew ~15-28 KiB a line instead of ~6. Every collection is
  // a whole one instead: our pages' heaps are a few megabytes, and it costs one to two milliseconds more CPU
  // a line. Read by each web process as it starts; a value set in the environment stays.
  g_setenv("JSC_useGenerationalGC", "0", FALSE);
  set_up_web_context();
  set_default_window_icons(options_.icons);
  // Every window and dialog of ours is kept on screen once it shows.
  fit_hook_ = g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, on_toplevel_mapped, this,
                                         nullptr);
  for (const auto& config : options_.windows) create_window(config);
  return {};
}

// What the web processes may hold before they let go of memory they no longer need, and the whole
// they are kept under, in megabytes.
constexpr double WEB_MEMORY_LET_GO_MB = 128;
constexpr unsigned WEB_MEMORY_LIMIT_MB = 1024;

// The one web context every view shares: where its data lives, what it may do, how it serves our pages.
void GtkShell::set_up_web_context() {
  // Never WebKit's default folders: they are named after the program, which makes them the data folder.
  WebKitWebsiteDataManager* data =
      options_.storage
          ? webkit_website_data_manager_new("base-data-directory", options_.storage->data.c_str(),
                                            "base-cache-directory", options_.storage->cache.c_str(), nullptr)
          : webkit_website_data_manager_new_ephemeral();
  // The web processes let go of what they no longer need (caches, freed heap pages) once their own
  // memory (what they wrote, not the libraries' and fonts' pages: ~25-45 MB for our pages) passes what a
  // page of ours needs, checked every half minute; left to the engine's own bounds, that is a share of
  // the machine's memory. The heavy clean-up (the scripts' garbage and compiled code) starts only at
  // half a gigabyte.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, WEB_MEMORY_LIMIT_MB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, WEB_MEMORY_LET_GO_MB / WEB_MEMORY_LIMIT_MB);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 30);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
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
}

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard guard(labels_lock_);
  return labels_.contains(label);
}
void GtkShell::show_window(std::string_view label) {
  on_window(label, [](Window& w) { gtk_widget_show(w.window); });
}
void GtkShell::hide_window(std::string_view label) {
  on_window(label, [](Window& w) { gtk_widget_hide(w.window); });
}
void GtkShell::unminimize_window(std::string_view label) {
  on_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}
void GtkShell::focus_window(std::string_view label) {
  on_window(label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}
void GtkShell::move_window(std::string_view label, int x, int y) {
  // The helpers speak physical pixels; GTK places windows in logical ones.
  on_window(label, [x, y](Window& w) {
    int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
  });
}
std::optional<bool> GtkShell::window_visible(std::string_view label) {
  return query<bool>(label, [](Window& w) { return bool(gtk_widget_get_visible(w.window)); });
}
std::optional<AppHandle::Size> GtkShell::window_outer_size(std::string_view label) {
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
std::optional<AppHandle::Rect> GtkShell::primary_work_area() {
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

int GtkShell::run(std::function<void()> ready) {
  if (!ended_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    post([ready = std::move(ready)] {
      if (ready) ready();
    });
    if (!ended_) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
  close_windows();
  return exit_code_;
}

void GtkShell::exit(int code) {
  on_main([self = weak(), code] {
    auto shell = self.lock();
    if (!shell || shell->ended_) return;
    shell->exit_code_ = code;
    shell->ended_ = true;
    if (shell->loop_) g_main_loop_quit(shell->loop_);
  });
}

void GtkShell::reload(std::string_view label) {
  if (Window* window = find(label)) webkit_web_view_load_uri(window->view, page_uri(window->config.page).c_str());
}

}  // namespace duvuzav::platform::gtk

namespace duvuzav::platform {

using gtk::GtkShell;
using gtk::main_thread;

Result<std::shared_ptr<Webview>> Webview::create(Options options) {
  if (main_thread != std::thread::id() && main_thread != std::this_thread::get_id())
    return fail("the shell belongs to the thread that first created it");
  if (main_thread == std::thread::id()) {
    // X11 (XWayland under Wayland) where there is one: only there can a window be placed, kept above
    // the others and left out of the taskbar.
    gdk_set_allowed_backends("x11,*");
    g_set_prgname(gtk::APP_ID);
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
