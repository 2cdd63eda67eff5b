/*
 * Decodes PNG images held in memory with Cairo, turns each readable one into a pixbuf, and makes
 * that set GTK's default icon list for windows.
 */
#include "platform/window_icons.h"

#include <algorithm>

#include <gtk/gtk.h>

namespace duvuzav::platform {

void set_default_window_icons(const std::vector<std::string_view>& images) {
  // Cairo reads the images in the process (the image loader may start a helper process for each).
  GList* pixbufs = nullptr;
  for (std::string_view image : images) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* rest = static_cast<std::string_view*>(closure);
          // The stream reads from the front of the loop's own string_view copy; a request past its
          // end fails, so a truncated PNG gives an error surface and is skipped.
          if (rest->size() < length) return CAIRO_STATUS_READ_ERROR;
          std::copy_n(rest->data(), length, data);
          rest->remove_prefix(length);
          return CAIRO_STATUS_SUCCESS;
        },
        &image);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
      if (GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, cairo_image_surface_get_width(surface),
                                                          cairo_image_surface_get_height(surface)))
        pixbufs = g_list_append(pixbufs, pixbuf);
    cairo_surface_destroy(surface);
  }
  // With no readable image the current default icons stay; the list and this function's references
  // are released either way.
  if (pixbufs) gtk_window_set_default_icon_list(pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace duvuzav::platform
