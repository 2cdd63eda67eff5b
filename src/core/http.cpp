/*
 * Performs one HTTP request with libcurl and returns everything in a Response. Each call builds a
 * fresh easy handle; on_body receives the body and, through Transfer, learns the final status and
 * length once the first body byte arrives, which is when the request's on_headers may stop the
 * transfer. Body bytes go to the request's on_body when set, otherwise into response.body.
 * Failures become response.error, with no_network set for resolve, connect and timeout failures.
 * reason_phrase maps a status to its standard text.
 */
#include "core/http.h"

#include <curl/curl.h>
#include <mutex>

namespace duvuzav::http {
namespace {

void global_init() {
  // curl_global_init must run once before any handle and is not thread-safe; call_once ensures
  // that across threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the body callback needs: the status and headers of the final answer are known once its first
// body byte arrives (or the transfer ends), which is when on_headers is called.
struct Transfer {
  CURL* curl;
  const Request* request;
  Response* response;
  bool headers_seen = false;

  bool see_headers() {
    if (headers_seen) return true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // Status 0 means no answer is known yet; headers stay unseen and the next piece asks again.
    if (code == 0) return true;
    // Set before on_headers is called, so it is called at most once per transfer.
    headers_seen = true;
    response->status = code;
    response->headers_received = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // -1 means the length is unknown, and content_length is then left unset.
    if (length >= 0) response->content_length = static_cast<uint64_t>(length);
    if (request->on_headers && !request->on_headers(code, response->content_length)) {
      response->aborted = true;
      return false;
    }
    return true;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Returning CURL_WRITEFUNC_ERROR makes curl stop the transfer with a write error.
  if (!transfer->see_headers()) return CURL_WRITEFUNC_ERROR;
  // size is always 1 in curl's write callback, so the product is the byte count.
  std::string_view piece(data, size * count);
  if (transfer->request->on_body) {
    if (!transfer->request->on_body(piece)) {
      transfer->response->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    transfer->response->body.append(piece);
  }
  // Answering the full size tells curl the piece was taken; anything less stops the transfer.
  return piece.size();
}

}  // namespace

Response perform(const Request& request) {
  global_init();
  Response response;
  CURL* curl = curl_easy_init();
  if (!curl) {
    response.error = Error("failed to create the HTTP client");
    return response;
  }
  // transfer lives on this frame and points at request and response, all of which outlive
  // curl_easy_perform.
  Transfer transfer{curl, &request, &response};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  headers = curl_slist_append(headers, "Expect:");  // no "100-continue" round trip

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Keeps curl from using signals for its timeouts, so it can run on any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.total_timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // The total timeout also bounds connecting.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  }
  if (request.stall_timeout.count() > 0) {
    // A transfer below 1 byte per second for the whole LOW_SPEED_TIME period is aborted, catching
    // a server that stops sending.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  if (request.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Redirects are followed at most 10 times.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  }
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // Static so the pointer handed to curl stays valid for the transfer when there is no body.
    static const std::string no_body;
    const std::string& body = request.body ? *request.body : no_body;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy; the body belongs to request or is static, so it outlives the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  CURLcode code = curl_easy_perform(curl);
  // An answer without a body byte: its status is known now.
  if (code == CURLE_OK && !transfer.see_headers()) code = CURLE_ABORTED_BY_CALLBACK;
  // When the failure came before the headers were handled, the status curl recorded is still kept,
  // unless no connection was made.
  if (code != CURLE_OK && !transfer.headers_seen) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A transfer that broke after the headers but before any body byte still had an answer.
    if (status != 0 && code != CURLE_COULDNT_CONNECT && code != CURLE_COULDNT_RESOLVE_HOST) {
      response.status = status;
      response.headers_received = true;
    }
  }
  if (code != CURLE_OK) {
    // The error buffer holds curl's detailed text when filled; otherwise the generic text for the
    // code is used.
    std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    response.error = Error(std::move(text));
    // Only resolve, proxy-resolve, connect and timeout failures set no_network; a broken answer or
    // a callback abort does not.
    response.no_network = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
                          code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT;
  }
  // Freed only after perform, since curl reads the header list during the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

// Any code not listed, 0 included, gives "<unknown status code>".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace duvuzav::http
