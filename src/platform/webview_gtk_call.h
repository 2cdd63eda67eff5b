// A script call into a page, on its own so that a test of it needs the web view's library only.
#pragma once

#include <webkit2/webkit2.h>

namespace duvuzav::platform::gtk {

// Calls a function body in a page with named text/number/boolean arguments (a GVariant dictionary,
// floating or not; the call does not keep it).
void call_page(WebKitWebView* view, const char* body, GVariant* arguments);

}  // namespace duvuzav::platform::gtk
