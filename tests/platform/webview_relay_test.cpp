// Events and answers go into a page as a script call with the text as its argument: a call must not
// keep its arguments once made, or every line and every answer of a long meeting stays in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/webview.h"
#include "platform/webview_gtk_call.h"

namespace duvuzav::platform::gtk {
namespace {

// Argument bytes that count their release.
struct Block {
  gpointer data;
  int* released;
};

void release(gpointer data) {
  auto* block = static_cast<Block*>(data);
  g_free(block->data);
  ++*block->released;
  delete block;
}

TEST(WebviewRelay, APageCallLetsItsArgumentsGo) {
  if (!std::getenv("DISPLAY")) {
    const char* required = std::getenv("DUVUZAV_REQUIRE_SERVICES");
    if (required && std::string_view(required) == "1") FAIL() << "no X display (DISPLAY is not set)";
    GTEST_SKIP() << "no X display";
  }
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<!doctype html><title>relay</title>", nullptr);
  ASSERT_TRUE(pump_until([&] { return loaded; }, 20));

  // The arguments as one block of bytes, fresh (floating) as a caller builds them, whose release is
  // seen: the block goes once nothing holds the dictionary or a value taken from it.
  const std::string payload(64 * 1024, 'x');
  int released = 0;
  for (int call = 0; call < 3; ++call) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "event", "s", "transcript");
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    GVariant* built = g_variant_ref_sink(g_variant_dict_end(&dict));
    auto* block = new Block{g_memdup2(g_variant_get_data(built), g_variant_get_size(built)), &released};
    GBytes* bytes = g_bytes_new_with_free_func(block->data, g_variant_get_size(built), release, block);
    g_variant_unref(built);
    call_page(view, "window.got = (window.got || 0) + payload.length;",
              g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, bytes, TRUE));
    g_bytes_unref(bytes);
  }
  EXPECT_TRUE(pump_until([&] { return released == 3; }, 10)) << released << " of 3 calls let their arguments go";

  // And the calls did reach the page with their arguments.
  double got = -1;
  webkit_web_view_evaluate_javascript(
      view, "window.got", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        *static_cast<double*>(data) = value ? jsc_value_to_double(value) : 0;
        if (value) g_object_unref(value);
      },
      &got);
  ASSERT_TRUE(pump_until([&] { return got >= 0; }, 10));
  EXPECT_EQ(got, 3.0 * static_cast<double>(payload.size()));
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

}  // namespace
}  // namespace duvuzav::platform::gtk
