/*
 * Runs one sync of the local meetings with the web workspace: after checking the session and the
 * account's switch, it pulls pages of web changes into the store, pushes finished meetings whose
 * fingerprint differs from the agreed one, then asks the web to delete ids no longer held locally.
 * One state object, read at the start of a run, is carried through all three steps and written to
 * disk after each pull page, each push batch and each delete, so a run that fails midway keeps
 * what it finished. Keys beginning with '~' in that state are never treated as meeting ids. A
 * process-wide handle, set once, lets a run tell the windows that the list changed.
 */
#include "cloud/workspace_sync.h"

#include <algorithm>
#include <exception>
#include <format>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloud/fingerprint.h"
#include "cloud/links.h"
#include "cloud/request.h"
#include "cloud/session.h"
#include "cloud/sync_soon.h"
#include "cloud/sync_state.h"
#include "cloud/web_changes.h"
#include "core/log.h"
#include "store/meetings.h"

namespace duvuzav::cloud {
namespace {

std::mutex app_lock;
AppHandlePtr app_slot;

// A shared null, so member_or_null can return a reference for a missing member.
const Json NONE = nullptr;

const Json& member_or_null(const Json& meeting, const char* key) {
  const Json* value = json::member(meeting, key);
  return value ? *value : NONE;
}

// Does nothing when no handle was set.
void tell_windows_the_list_changed() {
  AppHandlePtr handle = app();
  if (!handle) return;
  try {
    handle->emit("transcript");
  } catch (const std::exception&) {
    // The windows may be gone; the sync does not depend on them.
  }
}

bool workspace_sync_on(const Json& account) {
  const Json* enabled = json::member(account, "workspaceSync");
  // Only a JSON boolean true turns the sync on; a missing member, 1 or the string "true" all count
  // as off.
  return enabled && enabled->is_boolean() && enabled->get<bool>();
}

// The meetings the run pushes: not being recorded, an object with a usable id, and a fingerprint
// that differs from the one last agreed.
bool needs_sending(const Json& meeting, const Json& state) {
  const std::string* id = json::text_member(meeting, "id");
  // Ids beginning with '~' are never pushed, since the state keeps its own entries, such as
  // WEB_SINCE, under such keys.
  if (!id || id->empty() || id->starts_with('~')) return false;
  const std::string* agreed = json::text_member(state, *id);
  // A meeting with no agreed entry is always sent; one with an entry only when its current
  // fingerprint differs.
  return !agreed || *agreed != fingerprint(meeting);
}

Result<uint64_t> push(const std::vector<const Json*>& changed, Json& state) {
  if (changed.empty()) return 0;
  // One push time for the whole run, so every batch carries the same updatedAt.
  const uint64_t pushed_at = now_ms();
  uint64_t sent = 0;
  // Batches of PUSH_BATCH: 45 changed meetings go as 20, 20 and 5.
  for (size_t start = 0; start < changed.size(); start += PUSH_BATCH) {
    size_t end = std::min(changed.size(), start + PUSH_BATCH);
    Json records = Json::array();
    for (size_t i = start; i < end; ++i) records.push_back(upload_record(*changed[i], pushed_at));
    // A failed POST ends the run; earlier batches stay recorded, and this batch is offered again
    // next run because its fingerprints were not stored.
    TRY(authed("POST", "/sync/meetings", Json{{"meetings", std::move(records)}}));
    for (size_t i = start; i < end; ++i)
      if (const std::string* id = json::text_member(*changed[i], "id")) state[*id] = fingerprint(*changed[i]);
    sent += end - start;
    // Written after every batch so a later failure does not lose batches the web already
    // confirmed.
    TRY(write_sync_state(state));
  }
  return sent;
}

// Asks the web to delete its copies of meetings that left the local set; a refused request is
// offered again by the next run.
Result<void> delete_gone(const std::vector<Json>& local_set, Json& state) {
  std::set<std::string, std::less<>> local_ids;
  for (const Json& meeting : local_set)
    if (const std::string* id = json::text_member(meeting, "id")) local_ids.insert(*id);
  Json ids = Json::array();
  for (const auto& [key, value] : state.items()) {  // ascending byte order
    if (key.starts_with('~') || local_ids.contains(key)) continue;
    ids.push_back(key);
    // At most DELETE_LIMIT ids per run, the first in key order; the rest wait for later runs.
    if (ids.size() == DELETE_LIMIT) break;
  }
  if (ids.empty()) return {};
  // A refused delete is not passed on: the ids stay in the state and the run still succeeds.
  if (!authed("POST", "/sync/delete", Json{{"ids", ids}})) return {};
  // Ids leave the state only after the web accepted them, so they are not asked for again.
  for (const Json& id : ids) state.erase(id.get_ref<const std::string&>());
  return write_sync_state(state);
}

}  // namespace

void set_app(AppHandlePtr handle) {
  std::lock_guard guard(app_lock);
  // Stores the handle only while the slot is empty, so an empty first handle still leaves room for
  // a later one.
  if (!app_slot) app_slot = std::move(handle);
}

AppHandlePtr app() {
  std::lock_guard guard(app_lock);
  return app_slot;
}

void install_workspace_sync() { set_sync_run(sync_meetings); }

Json upload_record(const Json& meeting, uint64_t updated_at) {
  Json entries = Json::array();
  std::string spoken;
  bool first = true;
  // spoken joins the text of every entry with single spaces, skipping entries without text: "hi",
  // none, "there" gives "hi there", from which the record's lang is taken.
  if (const Json* lines = json::member(meeting, "entries"); lines && lines->is_array()) {
    for (const Json& line : *lines) {
      entries.push_back(Json{{"speaker", member_or_null(line, "speaker")},
                             {"text", member_or_null(line, "text")},
                             {"t", member_or_null(line, "t")}});
      if (const std::string* words = json::text_member(line, "text")) {
        if (!first) spoken += ' ';
        spoken += *words;
        first = false;
      }
    }
  }
  auto app_name = meeting_app(meeting);
  Json record = Json::object();
  for (const char* key : {"id", "title", "platform", "startedAt", "endedAt", "summary", "summaries", "folder",
                          "tags", "starred", "highlights", "orgAt", "qa"})
    record[key] = member_or_null(meeting, key);
  record["entries"] = std::move(entries);
  record["lang"] = text_language(spoken);
  record["updatedAt"] = updated_at;
  record["app"] = app_name ? Json(*app_name) : Json(nullptr);
  return record;
}

Result<uint64_t> pull_web_changes(Json& state) {
  uint64_t applied = 0;
  for (uint64_t page = 0; page < PULL_PAGES; ++page) {
    // Read again for each page because the previous page may have moved WEB_SINCE; absent means 0,
    // the start.
    uint64_t since = unsigned_value(json::member(state, WEB_SINCE)).value_or(0);
    Json answer = TRY(authed("GET", std::format("/sync/changes?since={}", since), std::nullopt));
    const Json* changes = json::member(answer, "changes");
    static const Json::array_t no_changes;
    const Json::array_t& list =
        changes && changes->is_array() ? changes->get_ref<const Json::array_t&>() : no_changes;
    applied += TRY(apply_web_changes(state, list));
    // The position moves only when the answer carries a usable "now"; otherwise the next page asks
    // from the same point.
    if (auto now = unsigned_value(json::member(answer, "now"))) state[WEB_SINCE] = *now;
    TRY(write_sync_state(state));
    // A page shorter than PAGE_SIZE is the last; a full one may have more, up to PULL_PAGES pages
    // per run.
    if (list.size() < PAGE_SIZE) break;
  }
  return applied;
}

Result<uint64_t> sync_meetings() {
  // Two runs of this process never interleave their reads and writes of the state file.
  static std::mutex run_lock;
  std::lock_guard guard(run_lock);

  if (!session()) return 0;
  Json account = TRY(authed("GET", "/me", std::nullopt));
  if (!workspace_sync_on(account)) return 0;

  Json state = read_sync_state();
  uint64_t applied = TRY(pull_web_changes(state));
  if (applied > 0) {
    log("[sync] {} meeting(s) changed on the web", applied);
    tell_windows_the_list_changed();
  }

  std::vector<Json> local_set = TRY(store::list_meetings());
  // Meetings with status "live" are dropped here, before the push and the delete step see the
  // list.
  std::erase_if(local_set, [](const Json& meeting) {
    const std::string* status = json::text_member(meeting, "status");
    return status && *status == "live";
  });

  std::vector<const Json*> changed;
  for (const Json& meeting : local_set)
    if (meeting.is_object() && needs_sending(meeting, state)) changed.push_back(&meeting);
  uint64_t sent = TRY(push(changed, state));

  // Runs after the push so it works on the state the push updated.
  TRY(delete_gone(local_set, state));
  // Deletions are not counted in the answer.
  return sent;
}

Result<Json> cloud_workspace_sync(bool enabled, std::optional<bool> deleteCloud) {
  TRY(authed("POST", "/workspace/sync", Json{{"deleteCloud", deleteCloud.value_or(false)}, {"enabled", enabled}}));
  // Only switching on schedules a run; switching off sends the request alone.
  if (enabled) sync_soon(1);
  return nullptr;
}

Result<uint64_t> cloud_sync_now() { return sync_meetings(); }

}  // namespace duvuzav::cloud
