// What a page prints: "Save as PDF" is a frame of the page that prints itself, through the toolkit's
// print dialog. The dialog opens with the printer that writes files chosen, the file named after the
// frame's document (the meeting's title) in the user's download folder, so that a person only confirms.
//
// Where DUVUZAV_PRINTS names a folder, what a page prints becomes a PDF file there (print-1.pdf,
// print-2.pdf, ...) and nobody is asked anything, so that a test sees what a person would get on
// paper. WebKit prints the frame that called print() only through its own dialog: a print started by
// the embedder always prints the top document, not the frame. So the dialog still runs, set up for the
// next file, and is answered as soon as it has selected the file printer.
#include "platform/webview_gtk.h"

#include <format>

#include "core/log.h"
#include "platform/file_names.h"

namespace duvuzav::platform::gtk {
namespace {

constexpr std::string_view PDF_EXTENSION = ".pdf";

// Where a printed file goes unless the person chooses otherwise: the download folder, as for the
// files the pages save.
std::filesystem::path print_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder && *folder ? folder : g_get_home_dir();
}

// Sets up `operation` to print to `file` with the file printer.
void print_to_file(WebKitPrintOperation* operation, GtkPrinter* printer, const std::filesystem::path& file) {
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  char* folder_uri = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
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
}

}  // namespace

void GtkShell::start_printing_to_files(const char* folder) {
  print_folder_ = std::filesystem::path(folder);
  // Every dialog the toolkit maps passes here; only a print dialog that a print of ours opened is
  // answered.
  map_hook_ = g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_widget_mapped, this, nullptr);
}

// The printer that writes files, or null when the toolkit has none (its file back end is missing).
GtkPrinter* GtkShell::file_printer() {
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
std::filesystem::path GtkShell::next_print_file() {
  for (;;) {
    auto file = *print_folder_ / std::format("print-{}.pdf", ++prints_made_);
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) return file;
  }
}

gboolean GtkShell::on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* shell = window->shell;
  GtkPrinter* printer = file_printer();
  if (!shell->print_folder_) {
    // Without a file printer the dialog opens as the toolkit has it.
    if (!printer) return FALSE;
    std::string title = window->frame_title;
    if (title.empty() && webkit_web_view_get_title(view)) title = webkit_web_view_get_title(view);
    print_to_file(operation, printer,
                  print_folder() / (file_base_from_title(title, PDF_EXTENSION.size(), "Duvuzav") +
                                    std::string(PDF_EXTENSION)));
    g_object_unref(printer);
    return FALSE;  // WebKit opens its dialog for the frame
  }

  if (!printer) {
    log("[webview] cannot print to a file: the toolkit has no file printer");
    return TRUE;  // the page's print ends without paper
  }
  auto file = shell->next_print_file();
  print_to_file(operation, printer, file);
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

gboolean GtkShell::on_widget_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
  if (shell->prints_waiting_ == 0 || !GTK_IS_PRINT_UNIX_DIALOG(widget)) return TRUE;
  --shell->prints_waiting_;
  g_signal_connect(widget, "notify::selected-printer", G_CALLBACK(answer_print_dialog), nullptr);
  answer_print_dialog(GTK_PRINT_UNIX_DIALOG(widget), nullptr, nullptr);
  return TRUE;
}

// Prints once the dialog has the file printer selected (its list fills in as the back ends answer).
void GtkShell::answer_print_dialog(GtkPrintUnixDialog* dialog, GParamSpec*, gpointer) {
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

}  // namespace duvuzav::platform::gtk
