/*
 * Serves the fake cloud. Each request first looks for a route a test took over by "METHOD /path",
 * and otherwise falls to an in-memory model of the service, run under the one lock. The model
 * hands out sign-in codes, turns a verified code into a token, and requires one of those tokens as
 * a bearer for every later route. Actions, shares, web meetings, the change log and the id counter
 * are members shared by the model and the test-facing accessors, and each of them takes the same
 * lock. Generated tokens, action ids and share ids all draw numbers from one counter.
 */
#include "support/fake_cloud.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <format>

namespace duvuzav::test {
namespace {

using nlohmann::json;

// The cast to unsigned char keeps bytes above 127 within the range tolower accepts.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Milliseconds since the Unix epoch, the unit of every expiresAt this fake answers.
uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

Reply ok(const json& value) { return Reply::json(200, value.dump()); }
Reply refused(int status, const std::string& error) { return Reply::json(status, json{{"error", error}}.dump()); }

// Yields a null value when the body is not an object or lacks the key, so callers can test its
// type directly.
json member_of(const json& body, const char* key) {
  auto found = body.is_object() ? body.find(key) : body.end();
  return found != body.end() ? *found : json();
}

// A missing key, a non-object body or a non-string value all read as an empty string, so {"email":
// 5} counts as no address.
std::string text_of(const json& body, const char* key) {
  auto found = body.is_object() ? body.find(key) : body.end();
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Members start in declaration order, so the model state exists before server_ can run handle(),
// and env_ can then read the server's url.
FakeCloud::FakeCloud()
    : server_([this](const RecordedRequest& request) { return handle(request); }),
      env_("DUVUZAV_CLOUD_URL", server_.url()) {}

void FakeCloud::on(const std::string& route, HttpServer::Handler handler) {
  std::lock_guard guard(lock_);
  routes_[route] = std::move(handler);
}

// The reply is copied into the handler, so every request on that route gets the same answer.
void FakeCloud::answer(const std::string& route, Reply reply) {
  on(route, [reply](const RecordedRequest&) { return reply; });
}

void FakeCloud::set_account_email(std::string email) {
  std::lock_guard guard(lock_);
  account_email_ = std::move(email);
}

void FakeCloud::set_workspace_sync(bool enabled) {
  std::lock_guard guard(lock_);
  workspace_sync_ = enabled;
}

std::string FakeCloud::account_name() const {
  std::lock_guard guard(lock_);
  return account_name_;
}

// The caller must hold lock_, since this bumps next_id_ and writes tokens_. The first token of a
// fake is "token-1".
std::string FakeCloud::issue_token(const std::string& email) {
  std::string token = std::format("token-{}", next_id_++);
  tokens_[token] = email;
  return token;
}

json FakeCloud::issue_session(const std::string& email, uint64_t expires_at) {
  std::lock_guard guard(lock_);
  return json{{"token", issue_token(email)}, {"email", email}, {"expiresAt", expires_at}};
}

bool FakeCloud::token_valid(const std::string& token) const {
  std::lock_guard guard(lock_);
  return tokens_.contains(token);
}

void FakeCloud::add_web_change(json change) {
  std::lock_guard guard(lock_);
  web_changes_.push_back(std::move(change));
}

size_t FakeCloud::web_change_count() const {
  std::lock_guard guard(lock_);
  return web_changes_.size();
}

void FakeCloud::set_page_size(size_t size) {
  std::lock_guard guard(lock_);
  page_size_ = size;
}

std::map<std::string, json> FakeCloud::web_meetings() const {
  std::lock_guard guard(lock_);
  return web_meetings_;
}

std::vector<std::string> FakeCloud::deleted_ids() const {
  std::lock_guard guard(lock_);
  return deleted_ids_;
}

json FakeCloud::workspace_switch() const {
  std::lock_guard guard(lock_);
  return workspace_switch_;
}

// The overriding handler is copied out under the lock and run after releasing it, so it can call
// on() or the accessors without deadlocking. Parsing does not throw: invalid JSON yields a
// discarded value that is not an object, so member_of and text_of treat every field as missing.
Reply FakeCloud::handle(const RecordedRequest& request) {
  HttpServer::Handler route;
  {
    std::lock_guard guard(lock_);
    if (auto found = routes_.find(request.method + " " + request.path()); found != routes_.end())
      route = found->second;
  }
  if (route) return route(request);
  json body = json::parse(request.body, nullptr, false);
  std::lock_guard guard(lock_);
  return model(request, body);
}

Reply FakeCloud::model(const RecordedRequest& request, const json& body) {
  std::string route = request.method + " " + request.path();
  if (route == "GET /auth/options") return ok({{"email", true}, {"google", true}});
  if (route == "POST /auth/send-code") {
    std::string email = text_of(body, "email");
    if (email.empty()) return refused(400, "email required");
    // Keyed by lower case, so a later verify matches in any case. A new send-code replaces an
    // earlier code.
    codes_[lower(email)] = CODE;
    return ok(json::object());
  }
  if (route == "POST /auth/verify") {
    std::string email = text_of(body, "email");
    auto code = codes_.find(lower(email));
    // A valid verify needs client "desktop", a code sent to that address and the exact code. The
    // code is erased on success, so it works once.
    if (text_of(body, "client") != "desktop" || code == codes_.end() || code->second != text_of(body, "code"))
      return refused(400, "wrong or expired code");
    codes_.erase(code);
    if (lower(email) == lower(account_email_)) email = account_email_;
    return ok({{"token", issue_token(email)},
               {"email", email},
               {"expiresAt", now_ms() + 30ull * 24 * 3600 * 1000},
               {"plan", "free"}});
  }

  // Everything else needs a bearer token the service issued.
  std::string authorization = request.header("authorization");
  // A missing header or another scheme gives an empty token, which no issued token equals, so the
  // answer is 401.
  std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string();
  if (!tokens_.contains(token)) return refused(401, "signed out");

  if (route == "POST /auth/sign-out") {
    tokens_.erase(token);
    return ok(json::object());
  }
  // The token was just found in tokens_, so operator[] reads an existing entry and inserts
  // nothing.
  if (route == "GET /me")
    return ok({{"email", tokens_[token]},
               {"name", account_name_},
               {"workspaceSync", workspace_sync_},
               {"plan", "free"}});
  if (route == "POST /account/name") {
    account_name_ = text_of(body, "name");
    return ok({{"name", account_name_}});
  }
  if (route == "POST /summarize")
    return ok({{"text", std::format("# Summary\n{} characters, {}", text_of(body, "transcript").size(),
                                    text_of(body, "lang"))},
               {"model", "fake-model"}});
  if (route == "POST /ask")
    return ok({{"text", "Answer: " + text_of(body, "question")}, {"model", "fake-model"}});
  if (route == "GET /actions") return ok({{"actions", actions_}});
  if (route == "POST /actions") {
    if (!body.is_object()) return refused(400, "bad action");
    json action = body;
    // An action without an id gets "action-N". Stored actions with the same id are replaced in
    // place; otherwise it is appended.
    if (!action.contains("id")) action["id"] = std::format("action-{}", next_id_++);
    bool replaced = false;
    for (auto& stored : actions_)
      if (stored["id"] == action["id"]) stored = action, replaced = true;
    if (!replaced) actions_.push_back(action);
    return ok({{"action", action}});
  }
  if (route == "POST /actions/delete") {
    // Answers ok even when no stored id matched.
    std::erase_if(actions_, [&](const json& stored) { return stored["id"] == member_of(body, "id"); });
    return ok({{"ok", true}});
  }
  if (route == "POST /workspace/sync") {
    if (!member_of(body, "enabled").is_boolean()) return refused(400, "enabled required");
    // The whole body is kept for workspace_switch(), not just the flag.
    workspace_switch_ = body;
    workspace_sync_ = body["enabled"].get<bool>();
    return ok({{"ok", true}});
  }
  if (route == "GET /sync/changes") {
    uint64_t since = 0;
    if (auto at = request.target.find("?since="); at != std::string::npos) {
      std::string_view digits = std::string_view(request.target).substr(at + 7);
      // from_chars stops at the first non-digit, so "?since=5&x=1" reads 5. An empty or
      // non-numeric value is refused with 400.
      if (std::from_chars(digits.data(), digits.data() + digits.size(), since).ec != std::errc())
        return refused(400, "bad since");
    }
    json changes = json::array();
    for (uint64_t seq = since + 1; seq <= web_changes_.size() && changes.size() < page_size_; ++seq)
      changes.push_back(web_changes_[seq - 1]);
    // With 5 logged changes and page size 2, since=1 gives changes 2 and 3 and now=3. Since=5
    // gives none and now=5, and since=9 keeps now=9.
    uint64_t now = changes.empty() ? std::max<uint64_t>(since, web_changes_.size()) : since + changes.size();
    return ok({{"changes", changes}, {"now", now}});
  }
  if (route == "POST /sync/meetings") {
    json meetings = member_of(body, "meetings");
    if (!meetings.is_array()) return refused(400, "meetings required");
    // Pushing a meeting with an id already stored replaces the earlier copy.
    for (const auto& meeting : meetings) web_meetings_[text_of(meeting, "id")] = meeting;
    return ok({{"ok", true}});
  }
  if (route == "POST /sync/delete") {
    json ids = member_of(body, "ids");
    if (!ids.is_array()) return refused(400, "ids required");
    for (const auto& id : ids) {
      // Each id is remembered even if no meeting had it, and repeats are kept in order.
      web_meetings_.erase(id.get<std::string>());
      deleted_ids_.push_back(id.get<std::string>());
    }
    return ok({{"ok", true}});
  }
  if (route == "GET /shares") return ok({{"shares", shares_}});
  if (route == "POST /shares") {
    std::string id = std::format("share-{}", next_id_++);
    json expires = nullptr;
    // Only an unsigned integer sets an expiry. For example, 7 days adds 604800000 ms to now;
    // anything else leaves expiresAt null.
    if (json days = member_of(body, "expiresInDays"); days.is_number_unsigned())
      expires = now_ms() + days.get<uint64_t>() * 24 * 3600 * 1000;
    json record = {{"id", id}, {"url", url() + "/s/" + id}, {"expiresAt", expires}};
    shares_.push_back(record);
    return ok(record);
  }
  if (route == "POST /shares/delete") {
    std::erase_if(shares_, [&](const json& stored) { return stored["id"] == member_of(body, "id"); });
    return ok({{"ok", true}});
  }
  // Unknown routes reach this only with a valid token; without one they get 401 above.
  return refused(404, "no such route");
}

}  // namespace duvuzav::test
