// What the shell shows for a page, as windows of the app in the page's own language: its alert and
// confirm boxes (titled with the app's name, modal over the window whose page asked, the page's text
// as given) and the file dialog of its file fields. The engine's own box would be titled after the
// page's address, and its file dialog "Select File", with the toolkit's English buttons.
#include "platform/webview_gtk.h"

#include <algorithm>

namespace duvuzav::platform::gtk {
namespace {

constexpr const char* DIALOG_TITLE = "Duvuzav!";

}  // namespace

DialogTexts dialog_texts(std::string_view language) {
  if (language.starts_with("en")) return {"OK", "Cancel", "Open", "Save", "Choose a file", "Choose files", "Save file"};
  return {"ตกลง", "ยกเลิก", "เปิด", "บันทึก", "เลือกไฟล์", "เลือกไฟล์", "บันทึกไฟล์"};
}

gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  auto* window = static_cast<Window*>(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  DialogTexts texts = dialog_texts(window->language);

  GtkWidget* dialog = gtk_dialog_new();
  GtkWindow* gtk = GTK_WINDOW(dialog);
  gtk_window_set_title(gtk, DIALOG_TITLE);
  gtk_window_set_transient_for(gtk, GTK_WINDOW(window->window));
  gtk_window_set_modal(gtk, TRUE);
  gtk_window_set_destroy_with_parent(gtk, TRUE);
  gtk_window_set_resizable(gtk, FALSE);
  gtk_window_set_skip_taskbar_hint(gtk, TRUE);
  gtk_window_set_position(gtk, GTK_WIN_POS_CENTER_ON_PARENT);

  GtkWidget* text = gtk_label_new(webkit_script_dialog_get_message(request));
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 56);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  // An error text can be copied, to search for it or to send it on.
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  gtk_widget_set_can_focus(text, FALSE);
  g_object_set(text, "margin", 18, "margin-bottom", 12, nullptr);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), text);

  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel, GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), texts.ok, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto* shell = window->shell;
  shell->script_dialogs_.push_back({dialog, webkit_script_dialog_ref(request), window->config.label});
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     static_cast<GtkShell*>(data)->finish_script_dialog(GTK_WIDGET(dialog), response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   shell);
  // Gone with its window, the question is answered as a cancel would answer it.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer data) {
                     static_cast<GtkShell*>(data)->finish_script_dialog(dialog, false);
                   }),
                   shell);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(ok);
  return TRUE;  // answered when the user answers
}

void GtkShell::finish_script_dialog(GtkWidget* dialog, bool confirmed) {
  auto open = std::ranges::find(script_dialogs_, dialog, &ScriptDialog::dialog);
  if (open == script_dialogs_.end()) return;
  WebKitScriptDialog* request = open->request;
  script_dialogs_.erase(open);
  if (webkit_script_dialog_get_dialog_type(request) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(request, confirmed);
  webkit_script_dialog_close(request);
  webkit_script_dialog_unref(request);
}

std::optional<Webview::ScriptDialogFacts> GtkShell::answer_script_dialog(bool ok) {
  if (script_dialogs_.empty()) return std::nullopt;
  const ScriptDialog& open = script_dialogs_.front();
  GtkDialog* dialog = GTK_DIALOG(open.dialog);
  ScriptDialogFacts facts;
  facts.window = open.window;
  facts.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
  facts.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  for (const auto& [label, window] : windows_)
    if (parent && GTK_WIDGET(parent) == window->window) facts.parent = label;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(dialog)));
  for (GList* child = children; child; child = child->next)
    if (GTK_IS_LABEL(child->data)) facts.text = gtk_label_get_text(GTK_LABEL(child->data));
  g_list_free(children);
  GtkWidget* ok_button = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok_button)));
  for (GList* button = buttons; button; button = button->next)
    if (GTK_IS_BUTTON(button->data)) facts.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button->data)));
  g_list_free(buttons);
  // As the user's click would: the button itself. An alert has no cancel: it is closed instead.
  GtkWidget* cancel_button = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL);
  if (ok)
    gtk_button_clicked(GTK_BUTTON(ok_button));
  else if (cancel_button)
    gtk_button_clicked(GTK_BUTTON(cancel_button));
  else
    gtk_window_close(GTK_WINDOW(dialog));
  return facts;
}

// A page's file field: the toolkit's file dialog, over the page's window, as the engine would show it
// (its filter of the field's types, one or several files, the file chosen before) but in the page's
// language.
gboolean GtkShell::on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* window = static_cast<Window*>(data);
  DialogTexts texts = dialog_texts(window->language);
  const bool several = webkit_file_chooser_request_get_select_multiple(request);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(several ? texts.choose_files : texts.choose_file, GTK_WINDOW(window->window),
                                  GTK_FILE_CHOOSER_ACTION_OPEN, texts.open, texts.cancel);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), several);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
  if (const gchar* const* chosen = webkit_file_chooser_request_get_selected_files(request); chosen && chosen[0])
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen[0]);
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* chooser, int response, gpointer data) {
        auto* request = static_cast<WebKitFileChooserRequest*>(data);
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
          std::vector<const char*> names;
          for (GSList* file = files; file; file = file->next) names.push_back(static_cast<const char*>(file->data));
          names.push_back(nullptr);
          webkit_file_chooser_request_select_files(request, names.data());
          g_slist_free_full(files, g_free);
        } else {
          webkit_file_chooser_request_cancel(request);
        }
        g_object_unref(chooser);
      }),
      g_object_ref(request), [](gpointer request, GClosure*) { g_object_unref(request); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;  // answered when the person answers
}

}  // namespace duvuzav::platform::gtk
