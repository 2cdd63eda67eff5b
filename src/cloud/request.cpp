/*
 * Carries every exchange with the cloud service. base_url picks the origin, and call_within builds
 * an http::Request, performs it and turns the response into parsed JSON or a failure. call fixes
 * the time-out at 300 seconds, and authed adds the stored session's token. A 401 also deletes the
 * stored session through forget, so the next authed call fails with NOT_SIGNED_IN without sending
 * anything.
 */
#include "cloud/request.h"

#include <chrono>
#include <cstdlib>
#include <format>

#include "cloud/session.h"
#include "core/http.h"
#include "core/text.h"

namespace duvuzav::cloud {
namespace {

Json read_answer(std::string_view body) {
  auto value = json::parse(body);
  // An empty or malformed body becomes null, so the error lookup and callers always get a JSON
  // value.
  return value ? std::move(*value) : Json(nullptr);
}

std::chrono::milliseconds total_time(uint64_t secs) {
  // The largest whole-second count whose millisecond value still fits; larger counts are clamped
  // so the multiplication cannot overflow. For example, 300 gives 300000 ms.
  constexpr uint64_t limit = static_cast<uint64_t>(std::chrono::milliseconds::max().count() / 1000);
  // Zero seconds is a time-out that has already passed, not "no time-out".
  if (secs == 0) return std::chrono::milliseconds(1);
  return std::chrono::milliseconds(static_cast<int64_t>(std::min(secs, limit)) * 1000);
}

}  // namespace

std::string base_url() {
  std::string url(BUILTIN_BASE_URL);
  // A value that is not valid UTF-8 is ignored and the built-in origin stays.
  if (const char* value = std::getenv("DUVUZAV_CLOUD_URL"); value && text::is_valid(value)) url = value;
  while (url.ends_with('/')) url.pop_back();
  return url;
}

Result<Json> call_within(std::string_view method, std::string_view path, std::optional<Json> body,
                         std::optional<std::string> token, uint64_t secs) {
  http::Request request;
  request.method = method == "GET" ? "GET" : "POST";
  request.url = base_url() + std::string(path);
  request.headers.emplace_back("content-type", "application/json");
  if (token) request.headers.emplace_back("authorization", "Bearer " + *token);
  if (body) request.body = json::compact(*body);
  request.total_timeout = total_time(secs);

  http::Response response = http::perform(request);
  if (response.error) {
    // Before the status: the service was not reached. After it: the body could not be read, and the
    // status is not looked at (a 401 whose body broke off leaves the session alone).
    if (!response.headers_received) return fail(std::move(*response.error).context(std::string(CANNOT_CONNECT)));
    return fail(std::move(*response.error));
  }

  Json answer = read_answer(response.body);
  // The session is forgotten before the status check, so a 401 clears it even when the body
  // carries an error text.
  if (response.status == 401) forget();
  if (response.status < 200 || response.status > 299) {
    // The service's own "error" text wins over the generic status line.
    if (const std::string* error = json::text_member(answer, "error")) return fail(*error);
    return fail(std::format("HTTP {} {}", response.status, http::reason_phrase(response.status)));
  }
  return answer;
}

Result<Json> call(std::string_view method, std::string_view path, std::optional<Json> body,
                  std::optional<std::string> token) {
  return call_within(method, path, std::move(body), std::move(token), 300);
}

Result<Json> authed(std::string_view method, std::string_view path, std::optional<Json> body) {
  auto stored = session();
  if (!stored) return fail(std::string(NOT_SIGNED_IN));
  return call(method, path, std::move(body), std::move(stored->token));
}

}  // namespace duvuzav::cloud
