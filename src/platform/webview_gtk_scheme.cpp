// Serving the pages' files from the app's own scheme, each with the content security policy.
#include "platform/webview_gtk.h"

#include <libsoup/soup.h>

namespace duvuzav::platform::gtk {

// Answers a request of the app's scheme from the shell's assets, looked up by path: an empty path
// or "/" is served as "/index.html", and a path not among the assets gets a 404 with a plain "Not
// Found" body. Either answer carries the content security policy header.
void GtkShell::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  std::string_view path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";
  auto found = shell->options_.assets.find(path);
  GInputStream* stream;
  WebKitURISchemeResponse* response;
  if (found == shell->options_.assets.end()) {
    static constexpr std::string_view missing = "Not Found";
    // The stream reads the text in place without freeing it, which holds because a static constant
    // lives as long as the program.
    stream = g_memory_input_stream_new_from_data(missing.data(), gssize(missing.size()), nullptr);
    response = webkit_uri_scheme_response_new(stream, gint64(missing.size()));
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  } else {
    // The bytes live as long as the shell, which outlives its web context.
    const std::string& bytes = found->second;
    stream = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
    response = webkit_uri_scheme_response_new(stream, gint64(bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The type is chosen from the path, so "/" is typed as the index page it was mapped to.
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type(path)).c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The answer is given before the references taken here are dropped.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace duvuzav::platform::gtk
