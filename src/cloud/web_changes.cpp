#include "cloud/web_changes.h"

#include <algorithm>
#include <compare>
#include <string>
#include <vector>

#include "cloud/fingerprint.h"
#include "core/text.h"
#include "store/meetings.h"

namespace duvuzav::cloud {
namespace {

constexpr size_t QA_LIMIT = 100;
constexpr const char* CLOUD_MODEL = "Duvuzav Cloud";

// Missing, not a text, or nothing but white space.
bool blank_text(const Json* value) {
  return !value || !value->is_string() || text::trim(value->get_ref<const std::string&>()).empty();
}

// Times compare as doubles; anything that is not a number counts as 0.
double time_of(const Json* value) { return value && value->is_number() ? value->get<double>() : 0.0; }

const Json* numeric_at(const Json& record) {
  const Json* at = json::member(record, "at");
  return at && at->is_number() ? at : nullptr;
}

void title_rule(const Json& change, Json& patch) {
  const Json* title = json::member(change, "title");
  if (!blank_text(title)) patch["title"] = *title;
}

void summaries_rule(const Json& local, const Json& web_summaries, Json& patch) {
  Json merged = Json::object();
  if (const Json* own = json::member(local, "summaries"); own && own->is_object()) merged = *own;
  if (!merged.contains("general")) {
    const Json* summary = json::member(local, "summary");
    if (!blank_text(summary)) {
      const Json* model = json::member(local, "summaryModel");
      merged["general"] = Json{{"at", 0}, {"model", model ? *model : Json(nullptr)}, {"text", *summary}};
    }
  }
  for (const auto& [name, web] : web_summaries.items()) {  // ascending by name
    if (!web.is_object() || blank_text(json::member(web, "text"))) continue;
    auto existing = merged.find(name);
    if (existing == merged.end()) {
      merged[name] = web;
      continue;
    }
    double local_at = existing->is_object() ? time_of(json::member(*existing, "at")) : 0.0;
    // An equal time keeps the local one.
    if (time_of(json::member(web, "at")) > local_at) *existing = web;
  }
  if (auto general = merged.find("general"); general != merged.end()) {
    const Json* text = json::member(*general, "text");
    patch["summary"] = text ? *text : Json(nullptr);
    const Json* model = json::member(*general, "model");
    patch["summaryModel"] = model ? *model : Json(CLOUD_MODEL);
  }
  patch["summaries"] = std::move(merged);
}

void summary_rule(const Json& local, const Json& change, Json& patch) {
  const Json* web = json::member(change, "summary");
  if (blank_text(web)) return;
  const std::string* own = json::text_member(local, "summary");
  if (own && *own == web->get_ref<const std::string&>()) return;
  patch["summary"] = *web;
  patch["summaryModel"] = CLOUD_MODEL;
}

void rename_rule(const Json& local, const Json& change, Json& patch) {
  const Json* renames = json::member(change, "speakerRenames");
  const Json* entries = json::member(local, "entries");
  if (!renames || !renames->is_array() || !entries || !entries->is_array()) return;
  Json renamed = *entries;
  for (const Json& pair : *renames) {
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || blank_text(&pair[1])) continue;
    const auto& from = pair[0].get_ref<const std::string&>();
    const auto& to = pair[1].get_ref<const std::string&>();
    if (from == to || renamed.empty()) continue;
    for (Json& entry : renamed) {
      const std::string* speaker = json::text_member(entry, "speaker");
      if (speaker && *speaker == from) entry["speaker"] = to;
    }
  }
  if (renamed != *entries) patch["entries"] = std::move(renamed);
}

void organisation_rule(const Json& local, const Json& change, Json& patch) {
  double web_time = time_of(json::member(change, "orgAt"));
  double local_time = time_of(json::member(local, "orgAt"));
  // An equal time takes the web's values.
  if (!(web_time > 0 && web_time >= local_time)) return;
  for (const char* key : {"folder", "tags", "starred", "highlights", "orgAt"}) {
    const Json* value = json::member(change, key);
    patch[key] = value ? *value : Json(nullptr);
  }
}

// Whether the document already holds every member of the patch with an equal value.
bool already_holds(const Json& local, const Json& patch) {
  if (!local.is_object()) return false;
  for (const auto& [key, value] : patch.items()) {
    const Json* own = json::member(local, key);
    if (!own || *own != value) return false;
  }
  return true;
}

// What the meeting takes from one web change; none when it takes nothing: it is being recorded, it
// holds a local edit the web has not seen (those always win), or it already holds every value.
std::optional<Json> web_patch(const Json& local, const Json& change, const Json& state, const std::string& id) {
  if (const std::string* status = json::text_member(local, "status"); status && *status == "live")
    return std::nullopt;
  const std::string* agreed = json::text_member(state, id);
  if (!agreed || *agreed != fingerprint(local)) return std::nullopt;

  Json patch = Json::object();
  title_rule(change, patch);
  if (const Json* summaries = json::member(change, "summaries"); summaries && summaries->is_object())
    summaries_rule(local, *summaries, patch);
  else
    summary_rule(local, change, patch);
  rename_rule(local, change, patch);
  if (const Json* qa = json::member(change, "qa"))
    if (auto merged = merge_qa(local, *qa)) patch["qa"] = std::move(*merged);
  organisation_rule(local, change, patch);
  if (patch.empty() || already_holds(local, patch)) return std::nullopt;
  return patch;
}

}  // namespace

std::optional<Json> merge_qa(const Json& local_meeting, const Json& web_qa) {
  if (!web_qa.is_array() || web_qa.empty()) return std::nullopt;
  const Json* local_qa = json::member(local_meeting, "qa");
  Json::array_t merged;
  if (local_qa && local_qa->is_array()) merged = local_qa->get<Json::array_t>();

  for (const Json& record : web_qa) {
    const std::string* question = json::text_member(record, "q");
    const Json* at = numeric_at(record);
    if (!question || !at) continue;
    double time = at->get<double>();
    bool held = std::any_of(merged.begin(), merged.end(), [&](const Json& other) {
      const std::string* other_question = json::text_member(other, "q");
      const Json* other_at = numeric_at(other);
      return other_question && other_at && other_at->get<double>() == time && *other_question == *question;
    });
    if (!held) merged.push_back(record);
  }

  auto sort_time = [](const Json& record) {
    const Json* at = numeric_at(record);
    return at ? at->get<double>() : 0.0;
  };
  std::stable_sort(merged.begin(), merged.end(), [&](const Json& a, const Json& b) {
    return std::strong_order(sort_time(a), sort_time(b)) < 0;
  });
  if (merged.size() > QA_LIMIT) merged.erase(merged.begin(), merged.end() - QA_LIMIT);

  if (local_qa && local_qa->is_array() && local_qa->get_ref<const Json::array_t&>() == merged) return std::nullopt;
  return Json(std::move(merged));
}

Result<uint64_t> apply_web_changes(Json& state, const Json::array_t& changes) {
  uint64_t applied = 0;
  for (const Json& change : changes) {
    const std::string* id_member = json::text_member(change, "id");
    if (!id_member) continue;
    const std::string id = *id_member;
    // No local meeting can carry an id the store refuses, so such a change has nothing to update.
    // (Letting the store's refusal end the call would stop every later run at this same page.)
    if (!store::valid_meeting_id(id)) continue;
    // Read, checked and patched in one step under the meeting's lock: a write landing in between (a
    // refine's new lines) would otherwise be undone by a patch built from the copy before it, and
    // recorded as agreed with the web.
    auto written =
        TRY(store::change_meeting(id, [&](const Json& local) { return web_patch(local, change, state, id); }));
    if (!written) continue;  // no such local meeting (the web never creates one), or nothing to take
    // The store may change more than the patch (a title taken from a new summary).
    state[id] = fingerprint(*written);
    ++applied;
  }
  return applied;
}

}  // namespace duvuzav::cloud
