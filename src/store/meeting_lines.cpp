/*
 * Writes to a meeting's lines that check and write in one step under the meeting's lock. The
 * fingerprint hashes the compact text of the stored `entries`. replace_unchanged_lines compares
 * that fingerprint before it patches, and add_lines merges new lines into whatever is stored now.
 * Both read with get_meeting and write through detail::patch_locked with a null base, so a meeting
 * that is not there is reported as gone and is not recreated.
 */
#include "store/meeting_lines.h"

#include <mutex>
#include <optional>
#include <set>
#include <sodium.h>

#include "store/meeting_lock.h"
#include "store/meetings.h"

namespace duvuzav::store {
namespace {

Json stored_lines(const Json& meeting) {
  const Json* entries = json::member(meeting, "entries");
  return entries ? *entries : Json(nullptr);
}

std::optional<uint64_t> start_of(const Json& line) {
  const Json* t = json::member(line, "t");
  if (!t || !t->is_number_unsigned()) return std::nullopt;
  return t->get<uint64_t>();
}

const std::string* id_of(const Json& line) { return json::text_member(line, "id"); }

}  // namespace

std::string lines_fingerprint(const Json& meeting) {
  // The generic writer's compact text: keys sorted, no spacing, so equal lines give equal text.
  const std::string text = json::compact(stored_lines(meeting));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // sodium_bin2hex writes a closing NUL, hence the extra byte: 32 digest bytes give 64 hex digits
  // plus the NUL, which pop_back removes.
  std::string hex(2 * sizeof digest + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
  hex.pop_back();
  return hex;
}

Result<LinesWrite> replace_unchanged_lines(std::string_view meeting_id, const Json& patch, std::string_view lines) {
  auto lock = detail::meeting_lock(meeting_id);
  std::lock_guard guard(*lock);
  auto stored = TRY(get_meeting(meeting_id));
  if (!stored) return LinesWrite::gone;
  // An edited, deleted or renamed line changes the compact text and so the digest the caller took.
  if (lines_fingerprint(*stored) != lines) return LinesWrite::changed;
  // With a null base, patch_locked writes nothing when the file is absent, and that is reported as
  // gone.
  auto written = TRY(detail::patch_locked(meeting_id, patch, Json()));
  return written ? LinesWrite::written : LinesWrite::gone;
}

Result<LinesWrite> add_lines(std::string_view meeting_id, const Json& lines) {
  auto lock = detail::meeting_lock(meeting_id);
  std::lock_guard guard(*lock);
  auto stored = TRY(get_meeting(meeting_id));
  if (!stored) return LinesWrite::gone;
  Json entries = stored_lines(*stored);
  // A missing or non-array `entries` counts as no lines.
  if (!entries.is_array()) entries = Json::array();
  std::set<std::string, std::less<>> ids;
  for (const Json& line : entries)
    if (const std::string* id = id_of(line)) ids.insert(*id);
  // Each new line is a copy, so its id can be rewritten. The id it gets joins `ids`, so two new
  // lines sharing an id also end up distinct: with a and a-2 stored, a new a becomes a-3.
  for (Json line : lines) {
    if (const std::string* id = id_of(line)) {
      std::string unique = *id;
      for (int n = 2; ids.contains(unique); ++n) unique = *id + "-" + std::to_string(n);
      ids.insert(unique);
      line["id"] = std::move(unique);
    }
    // Past the lines that start later; a line of no known time is never passed.
    const std::optional<uint64_t> t = start_of(line);
    auto later = [&](const Json& other) {
      const std::optional<uint64_t> other_t = start_of(other);
      return t && other_t && *other_t > *t;
    };
    // Walks back from the end past lines that start later. With stored t 1, 5, 9 and a new t 5,
    // `at` goes from 3 to 2 and stops at the 5, so equal times keep their arrival order. A stored
    // line without a time stops the walk.
    size_t at = entries.size();
    while (at > 0 && later(entries[at - 1])) --at;
    entries.insert(entries.begin() + std::ptrdiff_t(at), std::move(line));
  }
  auto written = TRY(detail::patch_locked(meeting_id, Json{{"entries", std::move(entries)}}, Json()));
  return written ? LinesWrite::written : LinesWrite::gone;
}

}  // namespace duvuzav::store
