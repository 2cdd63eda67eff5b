// Files a page saves (exports): where they go, asked of the user or, under automation, decided for them.
#include "platform/webview_gtk.h"

#include <algorithm>

namespace duvuzav::platform::gtk {
namespace {

// The name a saved file gets from a page's suggestion: its last path element only, never a path.
std::string download_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
  if (suggested.empty() || suggested == "." || suggested == "..") return "download";
  return std::string(suggested);
}

}  // namespace

// A file a page saves (an export): the user chooses where, starting from the suggested name's base
// name, in a dialog in the page's language. Under automation it goes to the folder DUVUZAV_DOWNLOADS names (or the user's download
// folder) without a question, so that a test drives the program as it is.
void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), data);
}

gboolean GtkShell::on_download_destination(WebKitDownload* download, const char* suggested, gpointer data) {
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
  // In the language of the page that saves.
  Window* window = view ? shell->find(view) : nullptr;
  DialogTexts texts = dialog_texts(window ? window->language : "");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      texts.save_file, toplevel && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SAVE, texts.save, texts.cancel);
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
void GtkShell::answer_save(GtkFileChooserNative* chooser, const std::optional<std::string>& path) {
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

void GtkShell::save_download(WebKitDownload* download, const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

std::optional<std::string> GtkShell::answer_save_question(const std::optional<std::string>& path) {
  if (save_questions_.empty()) return std::nullopt;
  std::string name = save_questions_.front().name;
  answer_save(save_questions_.front().chooser, path);
  return name;
}

}  // namespace duvuzav::platform::gtk
