/*
 * Keeps one process-wide list of the meetings whose refine waits or runs, guarded by table_lock so
 * any thread may call in. refine_waiting adds an entry without progress and tells the windows,
 * refine_running sets the progress and adds the entry if absent, refine_finished removes it, and
 * refining hands back a copy in the order entries came.
 */
#include "recording/refining.h"

#include <algorithm>
#include <mutex>

namespace duvuzav::session {
namespace {

// Never destroyed: detached post-meeting threads may still use them while the process exits.
std::mutex& table_lock = *new std::mutex;
std::vector<Refining>& table = *new std::vector<Refining>;

std::vector<Refining>::iterator find(const std::string& meeting_id) {
  return std::ranges::find(table, meeting_id, &Refining::meeting_id);
}

}  // namespace

void refine_waiting(AppHandle* app, const std::string& meeting_id) {
  {
    std::lock_guard guard(table_lock);
    // A meeting already listed keeps its entry and its progress, while the event still goes out
    // when there is a handle.
    if (find(meeting_id) == table.end()) table.push_back({meeting_id, std::nullopt});
  }
  OrderedJson payload = OrderedJson::object();
  payload["id"] = meeting_id;
  if (app) app->emit("refine-waiting", payload);
}

void refine_running(const std::string& meeting_id, float progress) {
  std::lock_guard guard(table_lock);
  auto found = find(meeting_id);
  if (found == table.end())
    table.push_back({meeting_id, progress});
  else
    found->progress = progress;
}

void refine_finished(const std::string& meeting_id) {
  std::lock_guard guard(table_lock);
  if (auto found = find(meeting_id); found != table.end()) table.erase(found);
}

std::vector<Refining> refining() {
  std::lock_guard guard(table_lock);
  return table;
}

OrderedJson to_json(const Refining& refining) {
  OrderedJson out = OrderedJson::object();
  out["id"] = refining.meeting_id;
  out["progress"] = refining.progress ? OrderedJson(*refining.progress) : OrderedJson(nullptr);
  return out;
}

}  // namespace duvuzav::session
