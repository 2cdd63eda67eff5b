/*
 * Keeps each meeting as one JSON file, named by its id, in the data folder's meetings directory.
 * Every save, patch, change and delete takes the id's mutex from detail::meeting_lock. Saves go
 * through save_unlocked, which applies the save rules before the atomic write: a title taken from
 * the summary, refined lines kept, and a page copy not undoing a stop. Reads parse the file with
 * the generic reader, while get_meeting_text returns compact text and skips the parse when the
 * bytes already have the writer's form. The listing re-reads only files whose inode, size or times
 * changed, and returns the kept meetings newest first.
 */
#include "store/meetings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <mutex>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/text.h"
#include "store/data_dir.h"
#include "store/fast_reader.h"
#include "store/meeting_lock.h"

namespace duvuzav::store {

// Takes names that end in .json, have something before the dot and pass text::is_valid. errno is
// cleared first because readdir returns null both at the end and on an error, and only errno tells
// the two apart.
Result<std::vector<std::string>> meeting_file_names(const std::filesystem::path& folder) {
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return fail_errno(errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(directory)) {
    std::string_view name = entry->d_name;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    if (!text::is_valid(name)) continue;
    names.emplace_back(name);
  }
  int listing_error = errno;
  ::closedir(directory);
  if (listing_error != 0) return fail_errno(listing_error);
  // File-name order, so equal start times sort the same way on every machine.
  std::sort(names.begin(), names.end());
  return names;
}
namespace {

// Tried in this order against the summary's first line; TITLE_LIMIT is how many characters a taken
// title keeps.
constexpr std::string_view TITLE_PREFIXES[] = {"ชื่อเรื่อง", "Title", "title"};
constexpr size_t TITLE_LIMIT = 80;

// Stripped from both ends of a taken title, so `Title: **"Budget"**` gives Budget.
bool title_trim(char32_t c) {
  return text::is_whitespace(c) || c == U'"' || c == U'#' || c == U'\'' || c == U'*' || c == U'\u201C' ||
         c == U'\u201D';
}

// The size check comes first, so an empty part fails whenever low is 1.
bool all_digits(std::string_view s, size_t low, size_t high) {
  if (s.size() < low || s.size() > high) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "d:dd" style pairs: one or two digits, the separator, one or two digits.
bool digit_pair(std::string_view word, char separator) {
  auto at = word.find(separator);
  if (at == std::string_view::npos) return false;
  return all_digits(word.substr(0, at), 1, 2) && all_digits(word.substr(at + 1), 1, 2);
}

// Keeps empty parts: "a--b" split on '-' gives a, an empty part and b, and an empty input gives
// one empty part.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    auto at = s.find(separator, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool is_text(const Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_missing(const Json* value) { return !value || value->is_null(); }

// The stored document, read at most once per save and only when a rule needs it.
class Stored {
 public:
  explicit Stored(const std::string& id) : id_(id) {}
  // Reads on the first call only. A read or parse error is passed on and leaves it unread. A
  // missing file or a non-object gives null, which callers treat as nothing stored.
  Result<const Json*> object() {
    if (!read_) {
      value_ = TRY(get_meeting(id_));
      read_ = true;
    }
    return value_ && value_->is_object() ? &*value_ : nullptr;
  }

 private:
  // A reference to the caller's string, so a Stored must not outlive the document its id came
  // from.
  const std::string& id_;
  bool read_ = false;
  std::optional<Json> value_;
};

// A copy read while the meeting was live (a page's read and save straddling the recorder's stop)
// must not undo the stop: the stored status (ended, or what a summary made of it since), end time and
// final lines stay.
Result<void> keep_the_stop(Json& copy, Stored& stored) {
  // Only a copy that says live, or that has no end time, can undo a stop; any other copy returns
  // without reading the stored file.
  const bool live_copy = is_text(json::member(copy, "status"), "live");
  if (!live_copy && !is_missing(json::member(copy, "endedAt"))) return {};
  const Json* kept = TRY(stored.object());
  if (!kept) return {};
  const Json* stored_status = json::member(*kept, "status");
  // A live copy over a stored non-live status takes the stored status and, if there are any, the
  // stored lines. A copy that is only missing `endedAt` gets just the stored end time below.
  if (live_copy && stored_status && !is_text(stored_status, "live")) {
    copy["status"] = *stored_status;
    if (const Json* entries = json::member(*kept, "entries")) copy["entries"] = *entries;
  }
  const Json* ended_at = json::member(*kept, "endedAt");
  if (!is_missing(ended_at) && is_missing(json::member(copy, "endedAt"))) copy["endedAt"] = *ended_at;
  return {};
}

// `page_copy`: the document comes whole from a reader of the meeting (a page, the sync), not from a
// patch of the stored one nor from the meeting's own recorder.
// The document as written.
Result<Json> save_unlocked(const Json& document, bool page_copy) {
  const std::string* id = json::text_member(document, "id");
  if (!document.is_object() || !id) return fail("meeting has no id");
  Json copy = document;
  Stored stored(*id);

  // A summary whose first line is, say, "Title: Weekly sync" is stored without that line. Its
  // title replaces the current one only when the current one is a default, such as empty, "Zoom
  // meeting" or a date stamp.
  if (const std::string* summary = json::text_member(copy, "summary")) {
    if (auto taken = take_summary_title(*summary)) {
      copy["summary"] = taken->remainder;
      if (!taken->title.empty()) {
        const std::string* current = json::text_member(copy, "title");
        if (is_default_title(text::trim(current ? *current : std::string()))) copy["title"] = taken->title;
      }
    }
  }

  // A copy that does not itself say refined cannot overwrite refined lines. When the stored
  // document is refined, its `entries` (null if absent) and refined=true replace the copy's.
  const Json* refined = json::member(copy, "refined");
  if (!(refined && refined->is_boolean() && refined->get<bool>())) {
    if (const Json* kept = TRY(stored.object())) {
      const Json* stored_refined = json::member(*kept, "refined");
      if (stored_refined && stored_refined->is_boolean() && stored_refined->get<bool>()) {
        const Json* entries = json::member(*kept, "entries");
        copy["entries"] = entries ? *entries : Json(nullptr);
        copy["refined"] = true;
      }
    }
  }
  if (page_copy) TRY(keep_the_stop(copy, stored));

  auto path = TRY(meeting_path(*id));
  TRY(write_atomic(path, copy));
  return copy;
}

// What the listing remembers of one file, valid while the file's identity is unchanged.
struct CachedFile {
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  // false for a file that was read but is not listed (unparsable, not an object, or nothing worth
  // listing), so it is not parsed again until it changes.
  bool kept = false;
  uint64_t started_at = 0;
  MeetingText text;
};

// All six values must match, so a rewrite within the same second still shows in the nanoseconds,
// and so does another file with the same size and times.
bool same_file(const CachedFile& cached, const struct stat& info) {
  return cached.inode == info.st_ino && cached.size == info.st_size &&
         cached.modified.tv_sec == info.st_mtim.tv_sec && cached.modified.tv_nsec == info.st_mtim.tv_nsec &&
         cached.changed.tv_sec == info.st_ctim.tv_sec && cached.changed.tv_nsec == info.st_ctim.tv_nsec;
}

// Listed when it has at least one line, is live, or has a `summary` member of any value (even
// null); an empty finished meeting is left out.
bool worth_listing(const Json& document) {
  if (const Json* entries = json::member(document, "entries"); entries && entries->is_array() && !entries->empty())
    return true;
  if (const std::string* status = json::text_member(document, "status"); status && *status == "live") return true;
  return json::member(document, "summary") != nullptr;
}

// A missing, negative or fractional startedAt gives 0, which puts the meeting after every dated
// one in the newest-first list.
uint64_t sort_key(const Json& document) {
  const Json* started = json::member(document, "startedAt");
  if (started && started->is_number_unsigned()) return started->get<uint64_t>();
  if (started && started->is_number_integer() && started->get<int64_t>() >= 0) return started->get<uint64_t>();
  return 0;
}

// A text is in the writer's form when, with the white space between its tokens taken out, it is what
// json::compact writes of its value. In its text: no byte-order mark, no escape the writer writes
// another way (\u, \/) and no "-0" (written as 0).
bool plain_escapes(std::string_view text) {
  if (text.starts_with("\xEF")) return false;
  if (text.find("\\u") != std::string_view::npos || text.find("\\/") != std::string_view::npos) return false;
  // A "-0" followed by anything but a digit, '.' or an exponent is a negative zero: "-0.5" passes,
  // "-0}" fails. A match inside a string only sends the text the generic way.
  for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
    char next = at + 2 < text.size() ? text[at + 2] : ' ';
    if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return false;
  }
  return true;
}

// And once parsed: members in the writer's order (strictly increasing keys, so none twice) and whole
// numbers only.
bool in_writer_form(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      bool first = true;
      std::string_view previous;
      for (simdjson::dom::key_value_pair field : simdjson::dom::object(element)) {
        // Keys must rise strictly in byte order, so a repeated or out-of-order key fails. DOUBLE
        // and BIGINT fail, leaving only 64-bit whole numbers on the fast path.
        if (!first && !(previous < field.key)) return false;
        first = false;
        previous = field.key;
        if (!in_writer_form(field.value)) return false;
      }
      return true;
    }
    case element_type::ARRAY:
      for (simdjson::dom::element item : simdjson::dom::array(element))
        if (!in_writer_form(item)) return false;
      return true;
    case element_type::DOUBLE:
    case element_type::BIGINT:
      return false;
    default:
      return true;
  }
}

// A tally of stored_text's reads only; the listing reads files itself. Relaxed order suffices
// because it orders nothing else.
std::atomic<uint64_t> file_reads{0};

// A meeting's file as stored; none without the file.
Result<std::optional<std::string>> stored_text(std::string_view id) {
  auto path = TRY(meeting_path(id));
  // A missing file is an empty result, not an error; other read failures are passed on.
  if (!files::exists(path)) return std::optional<std::string>();
  file_reads.fetch_add(1, std::memory_order_relaxed);
  return std::optional<std::string>(TRY(files::read(path)));
}

// The stored document with the patch's members set over its own, written as every patch is.
Result<Json> write_patched(std::string_view id, Json document, const Json& patch) {
  // A non-object patch adds nothing. The id is set after the patch's members, so a patch cannot
  // rename the meeting. The save runs without the page-copy stop rule.
  if (patch.is_object())
    for (const auto& [key, value] : patch.items()) document[key] = value;
  document["id"] = std::string(id);
  return save_unlocked(document, false);
}

}  // namespace

namespace detail {

// The table only grows: each id seen keeps one mutex for the life of the program, and the
// shared_ptr keeps it alive for holders. table_lock covers only the lookup, not the meeting's
// work.
std::shared_ptr<std::mutex> meeting_lock(std::string_view id) {
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> table;
  std::lock_guard guard(table_lock);
  auto found = table.find(id);
  if (found == table.end()) found = table.emplace(std::string(id), std::make_shared<std::mutex>()).first;
  return found->second;
}

// The caller must hold the id's lock. A stored document always wins over `whole`, which is used
// only when the file is absent; a stored non-object fails.
Result<std::optional<Json>> patch_locked(std::string_view id, const Json& patch, const Json& whole) {
  auto stored = TRY(get_meeting(id));
  Json document;
  if (stored) {
    if (!stored->is_object()) return fail("meeting is not an object");
    document = std::move(*stored);
  } else if (whole.is_object()) {
    document = whole;
  } else {
    // Deleted (or never made): a patch alone would leave a fragment of a meeting behind.
    return std::optional<Json>();
  }
  return std::optional<Json>(TRY(write_patched(id, std::move(document), patch)));
}

}  // namespace detail

uint64_t meeting_file_reads() { return file_reads.load(std::memory_order_relaxed); }

// When the bytes are already in the writer's form, minifying them yields the writer's compact
// text, so the parse into Json and the serialisation are skipped. Minifying never lengthens the
// text, so an output the size of the input is enough.
Result<std::string> compact_document(std::string_view text) {
  if (plain_escapes(text)) {
    // One parser for the thread, so its buffers are made once.
    thread_local simdjson::dom::parser parser = detail::fast_parser();
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS && in_writer_form(root)) {
      std::string out(text.size(), '\0');
      size_t size = 0;
      if (simdjson::minify(padded.data(), padded.size(), out.data(), size) == simdjson::SUCCESS) {
        out.resize(size);
        return out;
      }
    }
  }
  // Anything else goes through the generic reader and writer, with their errors.
  return json::compact(TRY(json::parse(text)));
}

Result<std::optional<std::string>> get_meeting_text(std::string_view id) {
  auto bytes = TRY(stored_text(id));
  if (!bytes) return std::optional<std::string>();
  return std::optional<std::string>(TRY(compact_document(*bytes)));
}

// OrderedJson keeps insertion order: id, speaker, text, t. The Json of to_document_json is written
// with sorted keys instead: id, speaker, t, text.
OrderedJson to_json(const Entry& entry) {
  OrderedJson out = OrderedJson::object();
  out["id"] = entry.id;
  out["speaker"] = entry.speaker;
  out["text"] = entry.text;
  out["t"] = entry.t;
  return out;
}

Json to_document_json(const Entry& entry) {
  return Json{{"id", entry.id}, {"speaker", entry.speaker}, {"text", entry.text}, {"t", entry.t}};
}

// Only ASCII letters, digits, '-' and '_', so an id holds no slash or dot and meeting_path stays
// inside the meetings folder.
bool valid_meeting_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<std::filesystem::path> meeting_path(std::string_view id) {
  if (!valid_meeting_id(id)) return fail("bad meeting id");
  return data_dir() / "meetings" / (std::string(id) + ".json");
}

// A missing file gives an empty optional; a parse error is passed on.
Result<std::optional<Json>> get_meeting(std::string_view id) {
  auto bytes = TRY(stored_text(id));
  if (!bytes) return std::optional<Json>();
  return std::optional<Json>(TRY(json::parse(*bytes)));
}

namespace {

// The id check comes before the lock because the lock is keyed by that id.
Result<void> save_locked(const Json& document, bool page_copy) {
  const std::string* id = json::text_member(document, "id");
  if (!document.is_object() || !id) return fail("meeting has no id");
  auto lock = detail::meeting_lock(*id);
  std::lock_guard guard(*lock);
  TRY(save_unlocked(document, page_copy));
  return {};
}

}  // namespace

// Whole documents from pages or the sync get the stop rule; the recorder's own saves do not.
Result<void> save_meeting(const Json& document) { return save_locked(document, true); }

Result<void> save_recorders_meeting(const Json& document) { return save_locked(document, false); }

Result<void> patch_meeting(std::string_view id, const Json& patch) { return patch_meeting(id, patch, Json()); }

Result<void> patch_meeting(std::string_view id, const Json& patch, const Json& whole) {
  auto lock = detail::meeting_lock(id);
  std::lock_guard guard(*lock);
  TRY(detail::patch_locked(id, patch, whole));
  return {};
}

// The callback sees the stored document under the lock and returns a patch, or none to write
// nothing. A missing meeting is not passed to it. A stored non-object fails only after the
// callback has run.
Result<std::optional<Json>> change_meeting(std::string_view id, const MeetingChange& change) {
  auto lock = detail::meeting_lock(id);
  std::lock_guard guard(*lock);
  auto stored = TRY(get_meeting(id));
  if (!stored) return std::optional<Json>();
  std::optional<Json> patch = change(*stored);
  if (!patch) return std::optional<Json>();
  if (!stored->is_object()) return fail("meeting is not an object");
  return std::optional<Json>(TRY(write_patched(id, std::move(*stored), *patch)));
}

Result<void> delete_meeting(std::string_view id) {
  auto path = TRY(meeting_path(id));
  // Not between another writer's read and write, which would bring the file back.
  auto lock = detail::meeting_lock(id);
  std::lock_guard guard(*lock);
  // Deleting an absent meeting succeeds.
  if (!files::exists(path)) return {};
  if (::unlink(path.c_str()) != 0) return fail_errno(errno);
  return {};
}

Result<std::vector<MeetingText>> list_meeting_texts() {
  static std::mutex cache_lock;
  static std::map<std::string, CachedFile> cache;

  auto folder = data_dir() / "meetings";
  std::vector<std::string> names = TRY(meeting_file_names(folder));

  // The cache is rebuilt from this listing alone, so files gone from the folder drop out of it,
  // and only files whose identity changed are read again.
  std::lock_guard guard(cache_lock);
  std::map<std::string, CachedFile> fresh;
  struct Kept {
    uint64_t started_at;
    MeetingText text;
  };
  std::vector<Kept> kept;
  for (auto& name : names) {
    auto path = folder / name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing
      return fail_errno(errno);
    }
    if (!S_ISREG(info.st_mode)) {
      // Reading a folder fails like any unreadable entry.
      return fail_errno(EISDIR);
    }
    CachedFile file;
    if (auto found = cache.find(name); found != cache.end() && same_file(found->second, info)) {
      file = found->second;
    } else {
      auto bytes = files::read(path);
      // A file removed between the stat and the read is skipped, and other read errors fail the
      // whole listing. A file that does not parse is not an error: it is remembered as not kept.
      if (!bytes) {
        if (!files::exists(path)) continue;  // removed since the listing
        return fail(bytes.error());
      }
      file.inode = info.st_ino;
      file.size = info.st_size;
      file.modified = info.st_mtim;
      file.changed = info.st_ctim;
      if (auto document = json::parse(*bytes); document && document->is_object() && worth_listing(*document)) {
        file.kept = true;
        file.started_at = sort_key(*document);
        file.text = std::make_shared<const std::string>(json::compact(*document));
      }
    }
    if (file.kept) kept.push_back({file.started_at, file.text});
    fresh.emplace(std::move(name), std::move(file));
  }
  cache = std::move(fresh);

  // Newest first; stable_sort keeps file-name order among equal start times.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.started_at > b.started_at; });
  std::vector<MeetingText> out;
  out.reserve(kept.size());
  for (auto& item : kept) out.push_back(std::move(item.text));
  return out;
}

Result<std::vector<Json>> list_meetings() {
  auto texts = TRY(list_meeting_texts());
  std::vector<Json> out;
  out.reserve(texts.size());
  // Each text is json::compact output of a parsed object, so it parses back.
  for (const auto& text : texts) out.push_back(Json::parse(*text));
  return out;
}

// Reserves 2 for the brackets plus each text and a comma, one byte more than needed: texts of 10
// and 20 bytes reserve 34 and use 33.
std::string json_array(const std::vector<MeetingText>& list) {
  size_t size = 2;
  for (const auto& text : list) size += text->size() + 1;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    out += *list[i];
  }
  out.push_back(']');
  return out;
}

// Counts characters that are not white space across the lines' texts. The loop relies on
// text::next moving i past one character each call.
uint64_t spoken_chars(const Json& meeting) {
  const Json* entries = json::member(meeting, "entries");
  if (!entries || !entries->is_array()) return 0;
  uint64_t count = 0;
  for (const auto& entry : *entries) {
    const std::string* line = json::text_member(entry, "text");
    if (!line) continue;
    for (size_t i = 0; i < line->size();)
      if (!text::is_whitespace(text::next(*line, i))) ++count;
  }
  return count;
}

// For "  Title：Budget review\n\nNotes", the first line matches Title, the full-width colon is
// skipped, the title is "Budget review" and the remainder is "Notes". "Titled: x" matches no
// prefix, so it is skipped. A bare "Title:" still removes its line, with an empty title.
std::optional<SummaryTitle> take_summary_title(std::string_view summary) {
  std::string_view rest = text::trim_start(summary);
  auto newline = rest.find('\n');
  std::string_view first = newline == std::string_view::npos ? rest : rest.substr(0, newline);
  std::string_view remainder = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  first = text::trim(first);

  for (std::string_view prefix : TITLE_PREFIXES) {
    if (!first.starts_with(prefix)) continue;
    std::string_view after = text::trim_start(first.substr(prefix.size()));
    std::string_view value;
    if (after.starts_with(":")) {
      value = after.substr(1);
    } else if (after.starts_with("：")) {
      value = after.substr(std::string_view("：").size());
    } else {
      continue;
    }
    std::string_view cleaned = text::trim_matches(text::trim(value), title_trim);
    return SummaryTitle{text::take_chars(cleaned, TITLE_LIMIT), std::string(text::trim_start(remainder))};
  }
  return std::nullopt;
}

// Only the app names are compared lower-cased. The other patterns are three lower-case parts of 3
// or 4 letters joined by '-', such as abc-defg-hij, and a title ending in a date and time such as
// "12/05 09:30".
bool is_default_title(std::string_view title) {
  if (title.empty()) return true;
  std::string lower = text::to_lower(title);
  if (lower == "zoom meeting" || lower == "teams meeting" || lower == "webex meeting") return true;

  auto parts = split(title, '-');
  if (parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
        return (part.size() == 3 || part.size() == 4) &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      }))
    return true;

  auto words = split(title, ' ');
  if (words.size() >= 2) {
    std::string_view last = words[words.size() - 1];
    std::string_view before = words[words.size() - 2];
    if (last.size() == 5 && digit_pair(last, ':') && digit_pair(before, '/')) return true;
  }
  return false;
}

}  // namespace duvuzav::store
