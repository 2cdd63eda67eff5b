// Meeting documents: one free-form JSON object per meeting in the `meetings` folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::store {

// One transcript line; sent directly it keeps this field order.
struct Entry {
  std::string id;
  std::string speaker;
  std::string text;
  uint64_t t = 0;  // milliseconds from the meeting start
};
OrderedJson to_json(const Entry& entry);
// The same line as a plain (key-sorted) member of a stored document.
Json to_document_json(const Entry& entry);

// A-Z, a-z, 0-9, "-" and "_" only, not empty.
bool valid_meeting_id(std::string_view id);

Result<std::filesystem::path> meeting_path(std::string_view id);
Result<std::optional<Json>> get_meeting(std::string_view id);
// The same document as compact JSON text: what json::compact gives of get_meeting's value, byte for
// byte (nullopt without the file, the same errors). A file as our writer writes it is handed on with
// the white space between its tokens taken out, without building the value.
Result<std::optional<std::string>> get_meeting_text(std::string_view id);
// The compact text of a document's JSON text (exposed for tests).
Result<std::string> compact_document(std::string_view text);
// A document from a reader of the meeting (a page): a copy read while the meeting was live never
// undoes its stop (status, end time and final lines stay as stored).
Result<void> save_meeting(const Json& document);
// The meeting's own recorder saving it (the browser extension's host): its copy is the recording's
// latest, so a stored stop does not hold it back. The title and refined rules apply as to every save.
Result<void> save_recorders_meeting(const Json& document);
// Replaces the given members of a stored meeting. A meeting that is not there (deleted meanwhile)
// stays away: nothing is written.
Result<void> patch_meeting(std::string_view id, const Json& patch);
// The same for the writer that makes the document (a recording): without a file (not made yet, or
// gone) the patch starts from `whole`, the document as the writer made it, so the file never holds
// only the patched members.
Result<void> patch_meeting(std::string_view id, const Json& patch, const Json& whole);
// Reads the meeting, asks `change` for a patch of what it read and writes that patch, all in one step
// under the meeting's lock, so no other write lands between the read and the write. `change` answers
// none to write nothing. Answers the document as written; none when nothing was written (the meeting
// is not there, or `change` wanted nothing).
using MeetingChange = std::function<std::optional<Json>(const Json& stored)>;
Result<std::optional<Json>> change_meeting(std::string_view id, const MeetingChange& change);
Result<void> delete_meeting(std::string_view id);
// How many times this process has read a meeting's file (for tests and diagnostics).
uint64_t meeting_file_reads();

// The kept meetings, newest first. Each is the compact JSON text of the whole document, shared with
// an internal cache that is checked against the files on every call (a changed, added or removed
// file is seen at once).
using MeetingText = std::shared_ptr<const std::string>;
Result<std::vector<MeetingText>> list_meeting_texts();
// The names of the meeting files in `folder` (".json", valid UTF-8), in file-name order.
Result<std::vector<std::string>> meeting_file_names(const std::filesystem::path& folder);
// The same list as JSON values.
Result<std::vector<Json>> list_meetings();
// "[doc,doc,...]" from a list, for the pages.
std::string json_array(const std::vector<MeetingText>& list);

// Characters of the lines' texts that are not white space.
uint64_t spoken_chars(const Json& meeting);

// The title rule of a summary (exposed for tests): a recognised title line is taken off the summary;
// its value replaces a blank or automatic title.
struct SummaryTitle {
  std::string title;      // trimmed and cut to 80 characters; may be empty
  std::string remainder;  // the summary without its title line
};
std::optional<SummaryTitle> take_summary_title(std::string_view summary);
bool is_default_title(std::string_view title);

}  // namespace duvuzav::store
