// The meeting list as the main window's list shows it, and the search over it. A listing is the meeting
// document without its lines (which can be megabytes) plus what the list shows of them; the lines,
// titles and summaries are kept here as lower-cased text, so a search does not send them to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/meetings.h"

namespace duvuzav::store {

// The kept meetings (the same ones, in the same order, as list_meetings), newest first, each as the
// compact JSON text of its listing: every member of the document except `entries`, then `listing`
// {`lines`: the number of elements of `entries`, `lastT`: the `t` of the last one, 0 without}.
// A listing is not a meeting document: saving one would drop its lines.
Result<std::vector<MeetingText>> list_listings();

struct SearchHit {
  std::string id;
  uint64_t matches = 0;
};

// The kept meetings in which `query` occurs, in list order, with the number of non-overlapping
// matches in the title, the summary and each line's text and speaker, all compared lower-cased the
// way the pages compare text (no match runs from one field into the next). An empty query finds
// nothing. Meetings without a text id are left out.
Result<std::vector<SearchHit>> search_meetings(std::string_view query);

// Lower case with the full case mapping of Unicode (İ becomes two characters, a final sigma is ς),
// as the pages' toLowerCase does.
std::string fold_case(std::string_view utf8);

// What the listing keeps of one parsed document (exposed for tests; the list reads files with a
// faster reader and falls back to this for what that reader refuses).
struct Listed {
  bool kept = false;
  uint64_t started_at = 0;
  std::string id;         // the document's text id, empty without one
  std::string listing;    // compact JSON text
  std::string haystack;   // folded title, summary, texts and speakers, one per line
};
Listed listed_from_json(const Json& document);
// The same from a document's JSON text: with the generic reader, and with the fast one (which hands
// what it refuses to the generic one). Nothing is kept when the text is not a JSON object.
Listed listed_from_json_text(std::string_view text);
Listed listed_from_text(std::string_view text);

}  // namespace duvuzav::store
