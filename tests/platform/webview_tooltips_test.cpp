// The check that keeps a shown tooltip in step with the page belongs to the shell: it ends with the
// shell, also when a view outlives it (an automation session keeps its first view).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "display.h"
#include "platform/webview.h"

namespace duvuzav::platform {
namespace {

// The web views of the shell's windows, each with a reference of the caller's.
std::vector<GtkWidget*> keep_views() {
  std::vector<GtkWidget*> views;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next)
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data)); child && WEBKIT_IS_WEB_VIEW(child))
      views.push_back(GTK_WIDGET(g_object_ref(child)));
  g_list_free(toplevels);
  return views;
}

// GTK asking a view for its tooltip, as it does before it shows one (from the keyboard, which the
// engine leaves unanswered: the question is all that matters here).
void ask_for_tooltip(GtkWidget* view) {
  gboolean answered = FALSE;
  g_signal_emit_by_name(view, "query-tooltip", 1, 1, TRUE, nullptr, &answered);
}

TEST(WebviewTooltips, TheCheckEndsWithTheShellWhateverViewOutlivesIt) {
  DISPLAY_OR_SKIP();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  Webview::Options options;
  options.assets = {{"/index.html", "<!doctype html><title>main</title>"}, {"/live.html", "<!doctype html>"}};
  auto created = Webview::create(std::move(options));
  ASSERT_TRUE(created) << created.error().full();
  WebviewPtr shell = std::move(*created);
  void* address = dynamic_cast<void*>(shell.get());
  std::vector<GtkWidget*> views = keep_views();
  ASSERT_FALSE(views.empty());

  // A question starts the shell's check.
  ask_for_tooltip(views.front());
  ASSERT_NE(g_main_context_find_source_by_user_data(nullptr, address), nullptr);

  // The shell goes while its check is pending; the views it made are still asked.
  std::weak_ptr<Webview> gone = shell;
  shell.reset();
  ASSERT_TRUE(pump_until([&] { return gone.expired(); }, 10));
  for (GtkWidget* view : views) ask_for_tooltip(view);
  GSource* left = g_main_context_find_source_by_user_data(nullptr, address);
  EXPECT_EQ(left, nullptr) << "a check of the freed shell is pending";
  if (left) g_source_destroy(left);  // it would run on freed memory
  pump_until([] { return false; }, 0.3);
  for (GtkWidget* view : views) g_object_unref(view);
}

}  // namespace
}  // namespace duvuzav::platform
