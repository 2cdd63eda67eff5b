#include "recording/recovery.h"

#include <algorithm>
#include <map>
#include <ranges>
#include <set>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/thread.h"
#include "recording/refining.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meeting_lines.h"
#include "store/meetings.h"

namespace duvuzav::session {
namespace {

// 16-bit samples at 16 kHz.
constexpr uint64_t TRACK_BYTES_PER_SECOND = 32000;
constexpr std::string_view JSON_SUFFIX = ".json";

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

void end_live(const std::string& id, std::optional<uint64_t> ended_at) {
  Json patch = {{"status", "ended"}};
  if (ended_at) patch["endedAt"] = *ended_at;
  (void)store::patch_meeting(id, patch);
}

std::string where_tracks_are(const std::string& id) {
  auto tracks = store::audio_files(id);
  if (!tracks) return "its tracks are gone";
  return "its recording stays in " + tracks->first.string() + " and " + tracks->second.string();
}

}  // namespace

uint64_t tail_start(const Json& meeting) {
  std::map<std::string, uint64_t> last_by_speaker;
  if (const Json* entries = json::member(meeting, "entries"); entries && entries->is_array())
    for (const Json& line : *entries) {
      const Json* t = json::member(line, "t");
      if (!t || !t->is_number_unsigned()) continue;
      const std::string* speaker = json::text_member(line, "speaker");
      uint64_t& last = last_by_speaker[speaker ? *speaker : std::string()];
      last = std::max(last, t->get<uint64_t>());
    }
  if (last_by_speaker.empty()) return 0;
  return std::ranges::min(last_by_speaker | std::views::values);
}

std::optional<Recovered> recover_unfinished_meetings(const std::function<bool()>& extension_recording) {
  // The files themselves, not the list: that leaves out meetings without lines and files that do not
  // parse, and a recovered recording can be both.
  auto names = store::meeting_file_names(store::data_dir() / "meetings");
  if (!names) return std::nullopt;
  const std::vector<std::string> marked_list = store::unrefined_meetings();
  const std::set<std::string, std::less<>> marked(marked_list.begin(), marked_list.end());

  Recovered recovered;
  std::vector<std::pair<uint64_t, std::string>> found;  // (start, id)
  std::set<std::string, std::less<>> existing;
  for (const std::string& name : *names) {
    // The file's name is the meeting (a copied file may carry another id inside).
    const std::string id = name.substr(0, name.size() - JSON_SUFFIX.size());
    if (!store::valid_meeting_id(id)) continue;
    existing.insert(id);
    const bool is_marked = marked.contains(id);

    auto read = store::get_meeting(id);
    if (!read || (*read && !(*read)->is_object())) {
      // Nothing can be refined into it, and nothing of it may be lost either.
      if (is_marked || has_temporary_tracks(id)) {
        log("[recovery] {}: the meeting file cannot be read ({}); {}", id,
            read ? "not an object" : read.error().message(), where_tracks_are(id));
        recovered.keep_tracks.push_back(id);
      }
      continue;
    }
    if (!*read) continue;  // removed since the listing
    const Json& meeting = **read;
    const std::string* status = json::text_member(meeting, "status");
    const bool live = status && *status == "live";
    const std::string* source = json::text_member(meeting, "source");
    const bool extension = source && *source == "extension";
    // Another process records it and will end it itself.
    if (live && extension && extension_recording && extension_recording()) continue;
    // Temporary tracks outlive a stop only until its refine is done with them.
    if (!live && !is_marked && !has_temporary_tracks(id)) continue;

    std::optional<store::UnrefinedMark> mark = is_marked ? store::unrefined_mark(id) : std::nullopt;
    if (mark && mark->attempts >= REFINE_ATTEMPTS) {
      if (live) end_live(id, std::nullopt);
      log("[recovery] {}: its transcript after the meeting did not finish in {} attempts and is not tried again; {}",
          id, mark->attempts, where_tracks_are(id));
      recovered.keep_tracks.push_back(id);
      continue;
    }

    auto length = seal_tracks(id);
    if (!length) {
      if (live) end_live(id, std::nullopt);
      store::unmark_unrefined(id);
      continue;
    }
    // Marked before it is ended, so that a process that dies again in the refine leaves it to the next
    // start; a mark already there keeps what it knew (the lines when the recording ended, the attempts).
    store::UnrefinedMark kept = mark.value_or(store::UnrefinedMark{});
    if (kept.lines.empty()) kept.lines = store::lines_fingerprint(meeting);
    if (live && !kept.tail_from) kept.tail_from = tail_start(meeting);
    store::mark_unrefined(id, kept);
    const Json* started = json::member(meeting, "startedAt");
    const uint64_t start = started && started->is_number_unsigned() ? started->get<uint64_t>() : 0;
    if (live) end_live(id, started && started->is_number_unsigned() ? std::optional(start + *length) : std::nullopt);
    log("[recovery] {}: {} s recorded, refining", id, *length / 1000);
    found.emplace_back(start, id);
    recovered.keep_tracks.push_back(id);
  }
  // Marks of meetings deleted since.
  for (const auto& id : marked_list)
    if (!existing.contains(id)) store::unmark_unrefined(id);

  std::ranges::stable_sort(found, std::greater<>(), &std::pair<uint64_t, std::string>::first);
  for (auto& [start, id] : found) recovered.refine.push_back(std::move(id));
  return recovered;
}

void finish_recovered_meetings(const AppHandlePtr& app, std::vector<std::string> meeting_ids,
                               const SessionSeams& seams) {
  if (meeting_ids.empty()) return;
  for (const auto& id : meeting_ids) refine_waiting(app.get(), id);
  spawn("recovery", [app, ids = std::move(meeting_ids), seams] {
    for (const auto& id : ids) {
      try {
        after_meeting(app, id, seams);
      } catch (const std::exception& error) {
        log("[recovery] {}: {}", id, error.what());
      } catch (...) {
        log("[recovery] {}: failed", id);
      }
    }
  }).detach();
}

}  // namespace duvuzav::session
