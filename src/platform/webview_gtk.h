// The shell on GTK 3 with WebKit2GTK 4.1 web views and an Ayatana AppIndicator menu: the one class
// behind `Webview`, its parts spread over the webview_gtk*.cpp files by concern. Only those files
// include this header (and with it the toolkit).
//
//   webview_gtk.cpp             start-up, the web context, the main loop, the AppHandle requests
//   webview_gtk_window.cpp      making the windows, their close and navigation rules, the page's
//                               window operations
//   webview_gtk_sizing.cpp      the size and place a window or dialog opens at on the screen
//   webview_gtk_relay.cpp       the bridge: calls from a page and their answers, events to pages
//   webview_gtk_dialogs.cpp     a page's alert and confirm boxes, and the file dialog of its file fields
//   webview_gtk_scheme.cpp      serving the pages' files from the app's own scheme
//   webview_gtk_downloads.cpp   files a page saves
//   webview_gtk_print.cpp       printing: the print dialog set up for a file, and prints to files for tests
//   webview_gtk_automation.cpp  WebDriver sessions and the test hooks' scripts and snapshots
//   webview_gtk_tray.cpp        the notification-area icon and its menu
//   webview_gtk_tooltips.cpp    tooltips that follow the page under a still pointer
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include "platform/webview.h"
#include "platform/webview_gtk_call.h"

namespace duvuzav::platform::gtk {

inline constexpr const char* APP_ID = "app.duvuzav.desktop";
// The script world that alone holds the native channel: no page script, in no frame, can reach it.
inline constexpr const char* SHELL_WORLD = "duvuzav-shell";
// How long a thread waits for the main loop to answer a query before it takes "cannot be told".
inline constexpr auto QUERY_WAIT = std::chrono::seconds(2);

// The thread the shell was created on, which runs everything GTK.
extern std::thread::id main_thread;

// Runs a function on the main loop; the source holds it until it has run.
void post(std::function<void()> work);

// Whether an address is one of our own pages ("duvuzav:...").
bool own_page(const char* uri);
// A blob: address that a page of ours made ("blob:duvuzav://app/<id>").
bool own_blob(const char* uri);
std::string page_uri(std::string_view page);

class GtkShell;

// The texts of what the shell shows for a page (its boxes and file dialogs), in the language of the
// page's document ("th" or "en"; Thai until the page has said otherwise).
struct DialogTexts {
  const char* ok;
  const char* cancel;
  const char* open;
  const char* save;
  const char* choose_file;   // the title of a file dialog that opens one file
  const char* choose_files;  // ... several files
  const char* save_file;     // ... that saves a file
};
DialogTexts dialog_texts(std::string_view language);

struct Window {
  GtkShell* shell = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  uint64_t page_load = 0;  // replies to calls of an earlier load of the page are dropped
  std::string language = "th";  // the language the page gave its document, as the relay tells it
  std::string frame_title;       // the title of the frame that loaded last (a frame prints itself)
};

class GtkShell final : public Webview, public std::enable_shared_from_this<GtkShell> {
 public:
  explicit GtkShell(Options options) : options_(std::move(options)) {}
  ~GtkShell() override;

  Result<void> start();
  // Closes the windows and the web context, and returns once the web processes have ended.
  void close_windows();
  void set_up_web_context();

  // --- AppHandle (webview_gtk.cpp, the event in webview_gtk_relay.cpp) -----------------------------
  void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override;
  void emit_passing_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override;
  bool has_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void move_window(std::string_view label, int x, int y) override;
  std::optional<bool> window_visible(std::string_view label) override;
  std::optional<Size> window_outer_size(std::string_view label) override;
  std::optional<Rect> primary_work_area() override;

  // --- Webview ------------------------------------------------------------------------------------
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  Result<void> build_tray(TrayMenu menu) override;
  int run(std::function<void()> ready) override;
  void exit(int code) override;
  void reload(std::string_view label) override;
  std::optional<WindowFacts> window_facts(std::string_view label) override;
  void request_close(std::string_view label) override;
  void resize(std::string_view label, int width, int height) override;
  std::optional<std::string> answer_save_question(const std::optional<std::string>& path) override;
  std::optional<ScriptDialogFacts> answer_script_dialog(bool ok) override;
  void run_script(std::string_view label, std::string body, CommandReply done) override;
  void save_snapshot(std::string_view label, std::string path,
                     std::function<void(std::optional<std::string>)> done) override;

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

  Window* find(WebKitWebView* view) {
    for (const auto& [label, window] : windows_)
      if (window->view == view) return window.get();
    return nullptr;
  }

  // --- windows (webview_gtk_window.cpp) ------------------------------------------------------------
  void create_window(const WindowConfig& config);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
  bool window_operation(Window& window, std::string_view name);

  // --- sizes (webview_gtk_sizing.cpp) ---------------------------------------------------------------
  void fit_before_showing(Window& window);
  static gboolean on_toplevel_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data);

  // --- the bridge (webview_gtk_relay.cpp) ----------------------------------------------------------
  // Gives a window's pages the bridge script and the shell's channel.
  void install_bridge(Window& window);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  void handle_call(Window& window, int64_t id, const std::string& kind, const std::string& name, const Json* args);
  // An event to the pages of one window (`label`) or all (empty); `shown_only` leaves hidden windows out.
  void deliver(std::string_view label, std::string_view event, std::optional<std::string> payload, bool shown_only);

  // --- a page's alert and confirm boxes and file fields (webview_gtk_dialogs.cpp) --------------------
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data);
  void finish_script_dialog(GtkWidget* dialog, bool confirmed);
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data);

  // --- the app's scheme (webview_gtk_scheme.cpp) ---------------------------------------------------
  static void serve(WebKitURISchemeRequest* request, gpointer data);

  // --- downloads (webview_gtk_downloads.cpp) -------------------------------------------------------
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static gboolean on_download_destination(WebKitDownload* download, const char* suggested, gpointer data);
  void answer_save(GtkFileChooserNative* chooser, const std::optional<std::string>& path);
  static void save_download(WebKitDownload* download, const std::string& path);

  // --- printing (webview_gtk_print.cpp) --------------------------------------------------------------
  void start_printing_to_files(const char* folder);
  static GtkPrinter* file_printer();
  std::filesystem::path next_print_file();
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data);
  static gboolean on_widget_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data);
  static void answer_print_dialog(GtkPrintUnixDialog* dialog, GParamSpec*, gpointer);

  // --- tooltips (webview_gtk_tooltips.cpp) -----------------------------------------------------------
  void follow_tooltips(Window& window);
  static gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip*, gpointer data);
  static gboolean on_tooltip_check(gpointer data);

  // --- automation (webview_gtk_automation.cpp) -----------------------------------------------------
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer data);
  static void on_automation_close(WebKitWebView*, gpointer data);

  struct SaveQuestion {
    GtkFileChooserNative* chooser;
    WebKitDownload* download;
    std::string name;  // the name suggested to the user
  };

  struct ScriptDialog {
    GtkWidget* dialog;
    WebKitScriptDialog* request;
    std::string window;  // the label of the window whose page asked
  };

  Options options_;
  WebKitWebContext* context_ = nullptr;
  std::vector<SaveQuestion> save_questions_;  // files a page saves, waiting for the user's answer
  std::vector<ScriptDialog> script_dialogs_;  // a page's boxes, waiting for the user's answer
  std::optional<std::filesystem::path> print_folder_;  // where prints become files, when they do
  unsigned prints_made_ = 0;
  unsigned prints_waiting_ = 0;  // prints whose dialog is still to be answered
  gulong map_hook_ = 0;
  gulong fit_hook_ = 0;
  guint tooltip_check_ = 0;  // runs while a tooltip shows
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

}  // namespace duvuzav::platform::gtk
