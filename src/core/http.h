// One HTTP exchange over libcurl: HTTP/1.1, TLS verified against the system store, no retries.
// Callers build the request; the outcome says how far the exchange got, so each caller can tell a
// failure before the answer's status from a failure while reading its body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace duvuzav::http {

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent only when present (an empty POST has an empty body)
  std::string user_agent;           // none when empty
  std::chrono::milliseconds total_timeout{0};  // 0: none
  std::chrono::seconds stall_timeout{0};       // fail when no byte arrives for this long; 0: never
  bool follow_redirects = false;
  // Called once when the final answer's status and headers are in; false aborts the transfer.
  std::function<bool(long status, std::optional<uint64_t> content_length)> on_headers;
  // Receives the body piece by piece instead of collecting it; false aborts the transfer.
  std::function<bool(std::string_view piece)> on_body;
};

struct Response {
  long status = 0;
  bool headers_received = false;  // the status line and headers of the final answer arrived
  std::optional<uint64_t> content_length;
  std::string body;            // empty when on_body took it
  std::optional<Error> error;  // the transfer failed (before or after the headers)
  // The failure was the network's: the host's name was not found, nothing took the connection, or
  // nothing arrived in time. Callers say so in their own words and keep `error` for the log.
  bool no_network = false;
  bool aborted = false;        // a callback stopped it
};

Response perform(const Request& request);

// The registry's reason phrase of a status code ("Not Found", "I'm a teapot"), or
// "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace duvuzav::http
