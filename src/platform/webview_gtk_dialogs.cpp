// The pages' alert and confirm boxes, as windows of the app: titled with the app's name, modal over
// the window whose page asked, the page's text as given and the buttons in the page's own language.
// The engine's own box would be titled after the page's address, with the toolkit's English buttons.
#include "platform/webview_gtk.h"

#include <algorithm>

namespace duvuzav::platform::gtk {
namespace {

constexpr const char* DIALOG_TITLE = "Duvuzav!";

struct ButtonTexts {
  const char* cancel;
  const char* ok;
};

// In the language of the page's document ("th" or "en"); Thai until the page has said otherwise.
ButtonTexts button_texts(std::string_view language) {
  if (language.starts_with("en")) return {"Cancel", "OK"};
  return {"ยกเลิก", "ตกลง"};
}

}  // namespace

gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  auto* window = static_cast<Window*>(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  ButtonTexts texts = button_texts(window->language);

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

}  // namespace duvuzav::platform::gtk
