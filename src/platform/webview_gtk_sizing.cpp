// The size and place a window opens at: its own size where the monitor's work area holds it,
// otherwise fitted to the work area and centred in it, so that no part of a page (the sidebar's
// lower entries) and no dialog opens off screen on a small screen.
#include "platform/webview_gtk.h"

#include <algorithm>

namespace duvuzav::platform::gtk {
namespace {

// The work area of the monitor a window is on (the primary one before it has been shown), in the
// toolkit's logical pixels.
std::optional<AppHandle::Rect> work_area_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk && gtk_widget_get_mapped(widget) ? gdk_display_get_monitor_at_window(display, gdk)
                                                             : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return AppHandle::Rect{area.x, area.y, area.width, area.height};
}

}  // namespace

void GtkShell::fit_before_showing(Window& window) {
  auto area = work_area_of(window.window);
  if (!area) return;
  const WindowConfig& config = window.config;
  WindowFit fit = fit_window({config.width, config.height}, {config.min_width, config.min_height}, *area, {0, 0});
  gtk_window_set_default_size(GTK_WINDOW(window.window), fit.width, fit.height);
  if (fit.centred) gtk_window_move(GTK_WINDOW(window.window), fit.x, fit.y);
}

// Once shown, the window system's frame (title bar, borders) is known: a window that does not fit
// with it is fitted again. Any dialog of ours (a page's question, the save and print dialogs) is
// kept on screen the same way.
gboolean GtkShell::on_toplevel_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL) return TRUE;
  GtkWindow* gtk = GTK_WINDOW(widget);
  if (g_object_get_data(G_OBJECT(widget), "duvuzav-fitted")) return TRUE;
  g_object_set_data(G_OBJECT(widget), "duvuzav-fitted", GINT_TO_POINTER(1));
  auto area = work_area_of(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!area || !gdk) return TRUE;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int width = 0, height = 0;
  gtk_window_get_size(gtk, &width, &height);
  WindowFit::Size wanted{width, height}, minimum{0, 0};
  for (const auto& [label, window] : shell->windows_)
    if (window->window == widget) {
      wanted = {window->config.width, window->config.height};
      minimum = {window->config.min_width, window->config.min_height};
    }
  bool inside = frame.x >= area->x && frame.y >= area->y && frame.x + frame.width <= area->x + area->width &&
                frame.y + frame.height <= area->y + area->height;
  if (inside) return TRUE;
  WindowFit fit = fit_window(wanted, minimum, *area, {frame.width - width, frame.height - height});
  if (fit.width != width || fit.height != height) gtk_window_resize(gtk, fit.width, fit.height);
  // A window of the right size that still reaches past the area's edge goes to its middle too.
  gtk_window_move(gtk, fit.centred ? fit.x : area->x + std::max(0, (area->width - frame.width) / 2),
                  fit.centred ? fit.y : area->y + std::max(0, (area->height - frame.height) / 2));
  return TRUE;
}

}  // namespace duvuzav::platform::gtk
