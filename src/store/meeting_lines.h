// Writes of a meeting's lines by the work after the recording (the refine, the transcription of what a
// crash left past the live lines). That work takes many minutes; meanwhile a person, the workspace
// sync or anyone else may edit, delete or rename lines. Such edits win: each write here checks and
// writes in one step under the meeting's lock, so no edit slips in between.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::store {

// A digest of the meeting's `entries` as stored (ids, speakers, texts and times; nothing else of the
// document counts). Equal for equal lines, whatever the key order or spacing of the file.
std::string lines_fingerprint(const Json& meeting);

enum class LinesWrite {
  written,
  changed,  // the lines are not the ones the fingerprint was taken of: nothing was written
  gone,     // the meeting was deleted: nothing was written (never brought back as a fragment)
};

// Patches the meeting (its new `entries` and whatever else `patch` holds) only while its lines still
// have the fingerprint `lines`.
Result<LinesWrite> replace_unchanged_lines(std::string_view meeting_id, const Json& patch, std::string_view lines);

// Puts `lines` (an array of entries, in time order) among the meeting's lines, whatever they are now:
// each after the last line that does not start later. An id the meeting already holds gets a suffix
// that makes it unique.
Result<LinesWrite> add_lines(std::string_view meeting_id, const Json& lines);

}  // namespace duvuzav::store
