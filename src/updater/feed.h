// The read side of the updater: where the update feed is looked for, the HTTP client of every update
// request, the strict feed reader, version triples and the check the pages ask for.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "core/result.h"

namespace duvuzav::updater {

// The platform key of this build in the feed's `platforms`.
inline constexpr std::string_view PLATFORM = "linux-x86_64";
// The maker's feed, always tried (after DUVUZAV_UPDATE_FEED when that is set).
inline constexpr std::string_view BUILTIN_FEED = "https://cloud.duvuzav.example/downloads/latest.json";
inline constexpr uint64_t FEED_TIMEOUT_SECS = 20;

inline constexpr std::string_view FEED_FAILED = "เช็กอัปเดตไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่";

// One installer of the feed.
struct Target {
  std::string url;
  std::string signature;  // base64 of the minisign signature file's text
};

struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, Target> platforms;
};

struct UpdateInfo {
  bool available = false;
  std::string current;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;

  // {"available", "current", "version", "notes", "date"} in this order, absent values as null.
  OrderedJson to_json() const;
};

using Version = std::array<uint64_t, 3>;

// The feed addresses in the order they are tried.
std::vector<std::string> feeds();

// Replaces the built-in feed address for this process (tests: the built-in host is not reachable
// here); nullopt restores it.
void override_builtin_feed(std::optional<std::string> url);

// The update requests' client: a total time-out for each request, body included, and the program's
// user agent. Built anew for every use.
struct Client {
  std::chrono::seconds timeout{0};
  std::string user_agent;

  // A GET with the client's settings; the callbacks (may be empty) stream the answer.
  http::Response get(const std::string& url,
                     std::function<bool(long status, std::optional<uint64_t> length)> on_headers = {},
                     std::function<bool(std::string_view piece)> on_body = {}) const;
};
Result<Client> client(uint64_t secs);

// Reads a feed body strictly: one JSON value in UTF-8; a known member given twice, a missing
// `version` or `platforms`, or a member of the wrong type makes it unreadable.
Result<Feed> read_feed(std::string_view body);

// Each feed address in turn; the first readable feed wins.
Result<Feed> fetch_feed();

// "v1.2.3-rc1" -> (1, 2, 3); nullopt when the text is no version.
std::optional<Version> parse(std::string_view text);

// Whether the feed offers a newer version for this platform, with its texts.
UpdateInfo check_feed(const Feed& feed);
Result<UpdateInfo> check();

// Page command: no arguments, answers UpdateInfo as JSON or rejects with the outermost message.
Result<UpdateInfo> update_check();

}  // namespace duvuzav::updater
