// Tooltips that follow the page under a still pointer. A web view tells GTK the title under the
// pointer only when the pointer moves, and GTK keeps a shown tooltip while the pointer stays in its
// place: when the page changes under a hand that rests on the mouse (a click opens a menu or redraws
// the button with another title, the meeting list sorts itself anew), the tooltip would go on naming
// what was there before. So while a tooltip shows, the view is told every little while where the
// pointer is, as if it had moved there: the page's title under it (or none) is then what shows.
#include "platform/webview_gtk.h"

namespace duvuzav::platform::gtk {
namespace {

// How often the pointer's place is given again while a tooltip shows.
constexpr guint TOOLTIP_CHECK_MS = 250;

bool tooltip_shown() {
  GList* toplevels = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* item = toplevels; item && !shown; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    shown = gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP;
  }
  g_list_free(toplevels);
  return shown;
}

// A motion event at the pointer's place to the view, when the pointer is over it (not over another
// window in front of it) and no button is held (a press or a drag is the page's own business).
void tell_pointer(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* area = gtk_widget_get_window(widget);
  if (!area || !gtk_widget_get_mapped(widget)) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  if (!under || gdk_window_get_toplevel(under) != gdk_window_get_toplevel(area)) return;
  double x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(area, pointer, &x, &y, &state);
  if (x < 0 || y < 0 || x >= gdk_window_get_width(area) || y >= gdk_window_get_height(area)) return;
  constexpr auto BUTTONS = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  if (state & BUTTONS) return;
  int left = 0, top = 0;
  gdk_window_get_origin(area, &left, &top);
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(area));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = x;
  event->motion.y = y;
  event->motion.x_root = left + x;
  event->motion.y_root = top + y;
  event->motion.state = state;
  gdk_event_set_device(event, pointer);
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

}  // namespace

void GtkShell::follow_tooltips(Window& window) {
  g_signal_connect(window.view, "query-tooltip", G_CALLBACK(on_query_tooltip), this);
}

// GTK asks the view for its tooltip before showing one: from then on, until no tooltip shows.
gboolean GtkShell::on_query_tooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (!shell->tooltip_check_) shell->tooltip_check_ = g_timeout_add(TOOLTIP_CHECK_MS, on_tooltip_check, shell);
  return FALSE;  // the view answers
}

gboolean GtkShell::on_tooltip_check(gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (!tooltip_shown()) {
    shell->tooltip_check_ = 0;
    return G_SOURCE_REMOVE;
  }
  for (const auto& [label, window] : shell->windows_) tell_pointer(window->view);
  return G_SOURCE_CONTINUE;
}

}  // namespace duvuzav::platform::gtk
