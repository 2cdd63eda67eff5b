#include "recording/recovery.h"

#include <algorithm>
#include <set>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/thread.h"
#include "recording/refining.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/meetings.h"

namespace duvuzav::session {
namespace {

// 16-bit samples at 16 kHz.
constexpr uint64_t TRACK_BYTES_PER_SECOND = 32000;

// The longer track's length in milliseconds once both are sealed; none without two readable tracks.
std::optional<uint64_t> seal_tracks(const std::string& id) {
  auto tracks = store::audio_files(id);
  if (!tracks) return std::nullopt;
  auto mic = transcribe::seal_wav(tracks->first);
  auto others = transcribe::seal_wav(tracks->second);
  if (!mic || !others) {
    log("[recovery] {}: tracks unreadable: {}", id, (mic ? others : mic).error().full());
    return std::nullopt;
  }
  return uint64_t{std::max(*mic, *others)} * 1000 / TRACK_BYTES_PER_SECOND;
}

bool has_temporary_tracks(const std::string& id) {
  return files::exists(store::audio_path(id, "mic", false)) && files::exists(store::audio_path(id, "others", false));
}

}  // namespace

std::optional<std::vector<std::string>> recover_unfinished_meetings() {
  auto meetings = store::list_meetings();
  if (!meetings) return std::nullopt;
  const std::vector<std::string> marked_list = store::unrefined_meetings();
  const std::set<std::string, std::less<>> marked(marked_list.begin(), marked_list.end());

  std::vector<std::pair<uint64_t, std::string>> found;  // (start, id)
  std::set<std::string, std::less<>> existing;
  for (const Json& meeting : *meetings) {
    const std::string* id = json::text_member(meeting, "id");
    if (!id) continue;
    existing.insert(*id);
    const std::string* status = json::text_member(meeting, "status");
    const bool live = status && *status == "live";
    // Temporary tracks outlive a stop only until its refine is done with them.
    if (!live && !marked.contains(*id) && !has_temporary_tracks(*id)) continue;

    auto length = seal_tracks(*id);
    if (!length) {
      if (live) (void)store::patch_meeting(*id, Json{{"status", "ended"}});
      store::unmark_unrefined(*id);
      continue;
    }
    // Marked before it is ended, so that a process that dies again in the refine leaves it to the next start.
    store::mark_unrefined(*id);
    const Json* started = meeting.is_object() && meeting.contains("startedAt") ? &meeting["startedAt"] : nullptr;
    const uint64_t start = started && started->is_number_unsigned() ? started->get<uint64_t>() : 0;
    if (live) {
      Json patch = {{"status", "ended"}};
      if (started && started->is_number_unsigned()) patch["endedAt"] = start + *length;
      (void)store::patch_meeting(*id, patch);
    }
    log("[recovery] {}: {} s recorded, refining", *id, *length / 1000);
    found.emplace_back(start, *id);
  }
  // Marks of meetings deleted since.
  for (const auto& id : marked_list)
    if (!existing.contains(id)) store::unmark_unrefined(id);

  std::ranges::stable_sort(found, std::greater<>(), &std::pair<uint64_t, std::string>::first);
  std::vector<std::string> ids;
  for (auto& [start, id] : found) ids.push_back(std::move(id));
  return ids;
}

void finish_recovered_meetings(const AppHandlePtr& app, std::vector<std::string> meeting_ids,
                               const SessionSeams& seams) {
  if (meeting_ids.empty()) return;
  for (const auto& id : meeting_ids) refine_waiting(app.get(), id);
  spawn("recovery", [app, ids = std::move(meeting_ids), seams] {
    for (const auto& id : ids) after_meeting(app, id, seams);
  }).detach();
}

}  // namespace duvuzav::session
