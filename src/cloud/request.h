// The one road to the cloud service: every request is built, sent and read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud {

// Where the service is reached unless DUVUZAV_CLOUD_URL says otherwise.
inline constexpr std::string_view BUILTIN_BASE_URL = "https://cloud.duvuzav.example";

// No answer status came (bad address, no route, TLS, time-out); the client's error is the cause.
inline constexpr std::string_view CANNOT_CONNECT = "ต่อ Duvuzav Cloud ไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่";
// A signed-in request without a valid stored session.
inline constexpr std::string_view NOT_SIGNED_IN = "ยังไม่ได้เข้าสู่ระบบ Duvuzav — เข้าสู่ระบบได้ที่หน้าตั้งค่า";

// DUVUZAV_CLOUD_URL (verbatim, even empty, when it is valid UTF-8) or the built-in origin, with every
// trailing "/" removed. Read anew on each call.
std::string base_url();

// One exchange: base URL + path (the path may carry an encoded query); GET when `method` is exactly
// "GET", POST otherwise; compact JSON body only when given; bearer token only when given; the whole
// exchange bounded by `secs`. Answers the body as JSON (null when empty or not JSON). A 401 deletes
// the stored session; a status outside 2xx fails with the service's `error` text or "HTTP <code>
// <reason>". Never retried.
Result<Json> call_within(std::string_view method, std::string_view path, std::optional<Json> body,
                         std::optional<std::string> token, uint64_t secs);

// call_within with the usual 300 s.
Result<Json> call(std::string_view method, std::string_view path, std::optional<Json> body,
                  std::optional<std::string> token);

// A signed-in user's request: the stored session's token, or NOT_SIGNED_IN with nothing sent.
Result<Json> authed(std::string_view method, std::string_view path, std::optional<Json> body);

}  // namespace duvuzav::cloud
