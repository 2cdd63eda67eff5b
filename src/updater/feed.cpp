/*
 * Finds, fetches and reads the update feed and decides whether it offers a newer build for this
 * platform. fetch_feed tries each address from feeds() in turn (the environment's first, then the
 * built-in one, which override_builtin_feed can replace) and returns the first body that read_feed
 * accepts. read_feed checks the document's shape and, with a second token-level pass, rejects a
 * known member given twice. check_feed then compares the feed's version with this build's, both
 * read by parse as three numbers.
 */
#include "updater/feed.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <format>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "core/version.h"

namespace duvuzav::updater {
namespace {

std::mutex builtin_lock;
std::optional<std::string> builtin_override;

std::string builtin_feed() {
  std::lock_guard guard(builtin_lock);
  return builtin_override ? *builtin_override : std::string(BUILTIN_FEED);
}

// Finds a member given twice among the members the reader knows: the feed's own four and the two of
// each platform entry. The DOM keeps only one of them, so this looks at the token stream.
struct DuplicateFinder : nlohmann::json_sax<Json> {
  // One open object or array; `seen` holds the known keys met so far in this object only, so the
  // same key in two different objects is not a duplicate.
  struct Frame {
    bool object = false;
    std::vector<std::string> path;  // keys leading to this value from the top
    std::set<std::string> seen;
    std::string key;  // the key whose value comes next
  };
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;

  // Known keys sit at the top level or directly inside a platform entry:
  // {"platforms":{"x":{"url":1,"url":2}}} has path ["platforms","x"] at the second url and is
  // reported, while a repeated key anywhere else passes.
  static bool known(const std::vector<std::string>& path, const std::string& key) {
    if (path.empty()) return key == "version" || key == "notes" || key == "pub_date" || key == "platforms";
    if (path.size() == 2 && path[0] == "platforms") return key == "url" || key == "signature";
    return false;
  }
  // The path of the value about to start: the parent's path plus the pending key, or "[]" inside
  // an array; empty for the top value.
  std::vector<std::string> child_path() const {
    if (stack.empty()) return {};
    auto path = stack.back().path;
    path.push_back(stack.back().object ? stack.back().key : std::string("[]"));
    return path;
  }
  bool start_object(std::size_t) override {
    stack.push_back({true, child_path(), {}, {}});
    return true;
  }
  bool end_object() override {
    stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    stack.push_back({false, child_path(), {}, {}});
    return true;
  }
  bool end_array() override {
    stack.pop_back();
    return true;
  }
  // Answering false stops the SAX pass at the first duplicate, so only that one is reported.
  bool key(string_t& name) override {
    Frame& frame = stack.back();
    frame.key = name;
    if (known(frame.path, name) && !frame.seen.insert(name).second) {
      duplicate = name;
      return false;
    }
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

const char* type_name(const Json& value) { return value.type_name(); }

// `where` is appended to the messages, e.g. "missing field `url` in platform `x`"; a present
// non-string fails rather than being converted.
Result<std::string> required_text(const Json& object, std::string_view key, std::string_view where) {
  const Json* value = json::member(object, key);
  if (!value) return fail(std::format("missing field `{}`{}", key, where));
  if (!value->is_string())
    return fail(std::format("invalid type: {}, expected a string for `{}`{}", type_name(*value), key, where));
  return value->get<std::string>();
}

// An explicit null counts as absent.
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
  const Json* value = json::member(object, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return fail(std::format("invalid type: {}, expected a string or null for `{}`", type_name(*value), key));
  return std::optional<std::string>(value->get<std::string>());
}

// Rejects an empty piece and any sign or other character, so "1..2" and "1.-2" fail before
// from_chars.
bool is_ascii_digits(std::string_view piece) {
  if (piece.empty()) return false;
  for (char c : piece)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

OrderedJson UpdateInfo::to_json() const {
  auto optional = [](const std::optional<std::string>& value) { return value ? OrderedJson(*value) : OrderedJson(); };
  OrderedJson out = OrderedJson::object();
  out["available"] = available;
  out["current"] = current;
  out["version"] = optional(version);
  out["notes"] = optional(notes);
  out["date"] = optional(date);
  return out;
}

// The environment's address comes first only when it is set, non-empty and valid text; the
// built-in address is always last, so the list is never empty.
std::vector<std::string> feeds() {
  std::vector<std::string> out;
  if (const char* value = std::getenv("DUVUZAV_UPDATE_FEED"); value && *value && text::is_valid(value))
    out.emplace_back(value);
  out.push_back(builtin_feed());
  return out;
}

void override_builtin_feed(std::optional<std::string> url) {
  std::lock_guard guard(builtin_lock);
  builtin_override = std::move(url);
}

http::Response Client::get(const std::string& url,
                           std::function<bool(long status, std::optional<uint64_t> length)> on_headers,
                           std::function<bool(std::string_view piece)> on_body) const {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.user_agent = user_agent;
  request.total_timeout = timeout;
  request.follow_redirects = true;
  request.on_headers = std::move(on_headers);
  request.on_body = std::move(on_body);
  return http::perform(request);
}

// Seconds above LONG_MAX / 1000 are refused before any request is made.
Result<Client> client(uint64_t secs) {
  if (secs > static_cast<uint64_t>(LONG_MAX / 1000)) return fail("the time-out is too large for the HTTP client");
  Client out;
  out.timeout = std::chrono::seconds(static_cast<int64_t>(secs));
  out.user_agent = std::format("Duvuzav-Desktop/{}", VERSION);
  return out;
}

// The body is parsed twice: the DOM parse reports syntax errors, then the SAX pass finds
// duplicates, which are reported before the document's type is checked.
Result<Feed> read_feed(std::string_view body) {
  Json document = TRY(json::parse(body));
  DuplicateFinder finder;
  Json::sax_parse(body.begin(), body.end(), &finder);
  if (finder.duplicate) return fail(std::format("duplicate field `{}`", *finder.duplicate));
  if (!document.is_object()) return fail(std::format("invalid type: {}, expected a feed object", type_name(document)));

  Feed feed;
  feed.version = TRY(required_text(document, "version", ""));
  feed.notes = TRY(optional_text(document, "notes"));
  feed.pub_date = TRY(optional_text(document, "pub_date"));
  const Json* platforms = json::member(document, "platforms");
  if (!platforms) return fail("missing field `platforms`");
  if (!platforms->is_object())
    return fail(std::format("invalid type: {}, expected an object for `platforms`", type_name(*platforms)));
  // Every platform entry needs a string url and signature; the first bad entry fails the whole
  // feed, and extra members are ignored.
  for (const auto& [key, entry] : platforms->items()) {
    std::string where = std::format(" in platform `{}`", key);
    if (!entry.is_object()) return fail(std::format("invalid type: {}, expected an object{}", type_name(entry), where));
    Target target;
    target.url = TRY(required_text(entry, "url", where));
    target.signature = TRY(required_text(entry, "signature", where));
    feed.platforms[key] = std::move(target);
  }
  return feed;
}

// A missing answer, a 4xx or 5xx status, a body error or a rejected feed moves on to the next
// address; only the last address's failure is logged, and the caller sees the fixed FEED_FAILED
// message.
Result<Feed> fetch_feed() {
  Client update_client = TRY(client(FEED_TIMEOUT_SECS));
  std::optional<std::string> kept;
  for (const std::string& address : feeds()) {
    http::Response response = update_client.get(address);
    std::optional<std::string> failure;
    if (!response.headers_received) {
      failure = response.error ? response.error->message() : std::string("no answer");
    } else if (response.status >= 400 && response.status <= 599) {
      failure = std::format("HTTP status {} {} for url ({})", response.status, http::reason_phrase(response.status),
                            address);
    } else if (response.error) {
      failure = std::format("error decoding response body: {}", response.error->message());
    } else if (auto feed = read_feed(response.body)) {
      return std::move(*feed);
    } else {
      failure = std::format("error decoding response body: {}", feed.error().message());
    }
    kept = std::format("{}: {}", address, *failure);
  }
  log("[update] feed: Some({})", kept.value_or(""));
  return fail(std::string(FEED_FAILED));
}

std::optional<Version> parse(std::string_view version_text) {
  std::string_view rest = text::trim(version_text);
  while (rest.starts_with('v')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("-+"));
  Version out{0, 0, 0};
  for (size_t index = 0; index < 3; ++index) {
    size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    if (!is_ascii_digits(piece)) return std::nullopt;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), out[index]);
    // A number too large for its element makes from_chars fail, and the whole version is then
    // none.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (dot == std::string_view::npos) break;  // missing pieces count as 0
    rest.remove_prefix(dot + 1);
  }
  return out;
}

// Offered only when both versions parse, the feed's is greater and it lists this build's PLATFORM;
// the version and date are passed on either way, and notes only when not blank.
UpdateInfo check_feed(const Feed& feed) {
  UpdateInfo info;
  info.current = std::string(VERSION);
  auto offered = parse(feed.version);
  auto current = parse(VERSION);
  info.available = offered && current && *offered > *current && feed.platforms.contains(std::string(PLATFORM));
  info.version = feed.version;
  if (feed.notes && !text::trim(*feed.notes).empty()) info.notes = feed.notes;
  info.date = feed.pub_date;
  return info;
}

Result<UpdateInfo> check() { return check_feed(TRY(fetch_feed())); }

Result<UpdateInfo> update_check() { return check(); }

}  // namespace duvuzav::updater
