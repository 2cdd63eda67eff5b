// The notification-area icon and its menu.
#include "platform/webview_gtk.h"

namespace duvuzav::platform::gtk {

// Builds the icon once: a second call fails and leaves the first icon alone. The menu is moved
// into tray_ because each entry's activate handler reads tray_.on_item later, so it must outlive
// this call.
Result<void> GtkShell::build_tray(TrayMenu menu) {
  if (indicator_) return fail("the notification-area icon exists already");
  tray_ = std::move(menu);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // An empty icon_theme_path passes null, so the icon is looked up by its name in the icon theme
  // alone.
  indicator_ = app_indicator_new_with_path(APP_ID, tray_.icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           tray_.icon_theme_path.empty() ? nullptr : tray_.icon_theme_path.c_str());
#pragma GCC diagnostic pop
  if (!indicator_) return fail("could not create the notification-area icon");
  app_indicator_set_title(indicator_, tray_.title.c_str());
  GtkWidget* menu_widget = gtk_menu_new();
  for (const auto& item : tray_.items) {
    if (item.separator_before) gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), gtk_separator_menu_item_new());
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    // Each entry owns a copy of its item's id, freed with the entry; the handler reads it back and
    // passes it to on_item, so items are told apart by id, not by label.
    g_object_set_data_full(G_OBJECT(entry), "duvuzav-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto* shell = static_cast<GtkShell*>(data);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "duvuzav-id"));
                       if (id && shell->tray_.on_item) shell->tray_.on_item(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), entry);
    // Secondary activation of the icon triggers the entry whose id equals activate_id; if several
    // items share that id, the last one wins.
    if (item.id == tray_.activate_id) app_indicator_set_secondary_activate_target(indicator_, entry);
  }
  gtk_widget_show_all(menu_widget);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_widget));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace duvuzav::platform::gtk
