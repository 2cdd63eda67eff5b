#include "store/meeting_lines.h"

#include <mutex>
#include <sodium.h>

#include "store/meeting_lock.h"
#include "store/meetings.h"

namespace duvuzav::store {
namespace {

Json stored_lines(const Json& meeting) {
  const Json* entries = json::member(meeting, "entries");
  return entries ? *entries : Json(nullptr);
}

}  // namespace

std::string lines_fingerprint(const Json& meeting) {
  // The generic writer's compact text: keys sorted, no spacing, so equal lines give equal text.
  const std::string text = json::compact(stored_lines(meeting));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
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
  if (lines_fingerprint(*stored) != lines) return LinesWrite::changed;
  auto written = TRY(detail::patch_locked(meeting_id, patch, Json()));
  return written ? LinesWrite::written : LinesWrite::gone;
}

Result<LinesWrite> add_lines(std::string_view meeting_id, const Json& lines) {
  auto lock = detail::meeting_lock(meeting_id);
  std::lock_guard guard(*lock);
  auto stored = TRY(get_meeting(meeting_id));
  if (!stored) return LinesWrite::gone;
  Json entries = stored_lines(*stored);
  if (!entries.is_array()) entries = Json::array();
  for (const Json& line : lines) entries.push_back(line);
  auto written = TRY(detail::patch_locked(meeting_id, Json{{"entries", std::move(entries)}}, Json()));
  return written ? LinesWrite::written : LinesWrite::gone;
}

}  // namespace duvuzav::store
