/*
 * Keeps the meetings folder's list and search answers in a process-wide cache keyed by file name,
 * each entry tied to its file's inode, size and change times. list_listings and search_meetings
 * both bring the cache up to date through refresh_cache under the cache lock. They read changed
 * files with the fast reader and fall back to the generic reader when simdjson refuses a text. The
 * search texts are built lazily, by a detached warm-up thread after a list or by the first search,
 * and searching counts substring hits in them across a small thread pool.
 */
#include "store/listing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <format>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <simdjson.h>
#include <sys/stat.h>
#include <thread>
#include <unicode/ustring.h>
#include <unistd.h>

#include "core/files.h"
#include "core/text.h"
#include "core/thread.h"
#include "store/data_dir.h"
#include "store/fast_reader.h"
#include "store/meetings.h"

namespace duvuzav::store {
namespace {

// The search text is kept lower-cased in a compact form of its own: an ASCII character is its byte, a
// Thai character (U+0E00..U+0E7F) one byte from 0x80 up, and any other character ESCAPE followed by
// three bytes from 0x80 up. A Thai meeting then takes a third of its UTF-8 size, and its characters are
// told apart by single bytes, which the substring search skips over quickly. A match that starts
// inside an escaped character is no match.
constexpr char FIELD_END = '\0';  // a character the search box cannot hold
constexpr unsigned char ESCAPE = 0x01;

// Example: U+00E9 becomes 01 80 81 E9, its 21 bits in three 7-bit groups, enough for any code
// point; U+0E01 becomes the single byte 0x81. ASCII's own 0x01 takes the escaped form, so a bare
// 0x01 always starts an escape.
void encode(std::string& out, char32_t c) {
  if (c < 0x80 && c != ESCAPE) {
    out.push_back(static_cast<char>(c));
  } else if (c >= 0x0E00 && c <= 0x0E7F) {
    out.push_back(static_cast<char>(0x80 + (c - 0x0E00)));
  } else {
    out.push_back(static_cast<char>(ESCAPE));
    out.push_back(static_cast<char>(0x80 | ((c >> 14) & 0x7F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 7) & 0x7F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x7F)));
  }
}

// Escape payload bytes are always 0x80 or above, so walking back at most three such bytes to a
// 0x01 means `at` lies inside an escaped character; an ASCII byte met first ends the walk.
bool inside_escape(const char* start, const char* at) {
  for (int back = 1; back <= 3 && at - back >= start; ++back) {
    auto byte = static_cast<unsigned char>(at[-back]);
    if (byte == ESCAPE) return true;
    if (byte < 0x80) return false;
  }
  return false;
}

// Only the lead byte and the second byte's top seven bits are checked (B8 or B9), and a lead byte
// with fewer than two bytes after it fails the test.
bool thai_or_ascii_only(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) continue;
    // U+0E00..U+0E7F (Thai, no letter cases) is E0 B8 80..E0 B9 BF.
    if (byte == 0xE0 && i + 2 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xFE) == 0xB8) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// Converts to UTF-16 with U+FFFD for broken sequences, lower-cases with the root locale, and
// converts back; any ICU failure falls back to text::to_lower.
std::string fold_with_icu(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // A length-only pass; it leaves an overflow status, which is why the status is reset before the
  // real conversion.
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  std::u16string source(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(source.data(), length, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return text::to_lower(utf8);
  // Lower-casing can lengthen a text, so there is some spare room; on overflow the buffer takes
  // the reported size and the second attempt fits.
  std::u16string lowered(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t needed = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(), length, "",
                                  &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<size_t>(needed), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return text::to_lower(utf8);
    lowered.resize(static_cast<size_t>(needed));
    break;
  }
  // Three UTF-8 bytes per UTF-16 unit is enough: a surrogate pair's two units give only four
  // bytes.
  std::string out(lowered.size() * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, lowered.data(),
              static_cast<int32_t>(lowered.size()), &status);
  if (U_FAILURE(status)) return text::to_lower(utf8);
  out.resize(static_cast<size_t>(written));
  return out;
}

// The text lower-cased, in the search form.
void append_folded(std::string& out, std::string_view utf8) {
  // Characters outside ASCII and Thai may have cases ICU knows, so they are folded first and then
  // encoded one code point at a time.
  if (!thai_or_ascii_only(utf8)) {
    std::string folded = fold_with_icu(utf8);
    for (size_t i = 0; i < folded.size();) encode(out, text::next(folded, i));
    return;
  }
  // Fast path: thai_or_ascii_only has checked that every byte of 0x80 or above starts a three-byte
  // Thai sequence, so reading two bytes ahead stays in range.
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x80) {
      auto first = static_cast<unsigned char>(utf8[i + 1]);
      auto second = static_cast<unsigned char>(utf8[i + 2]);
      // Example: U+0E40 is E0 B9 80, giving 0x80 + (1 << 6) + 0 = 0xC0, the same byte encode gives
      // for 0x40.
      out.push_back(static_cast<char>(0x80 + ((first - 0xB8) << 6) + (second - 0x80)));
      i += 2;
    } else if (byte == ESCAPE) {
      encode(out, byte);
    } else {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
    }
  }
}

// The separator keeps a match from spanning two fields, such as a title's end and a summary's
// start.
void add_field(std::string& haystack, std::string_view value) {
  append_folded(haystack, value);
  haystack.push_back(FIELD_END);
}

// simdjson gives keys unescaped, so the key is quoted again to keep its escapes valid in the
// listing text.
std::string quoted_key(std::string_view key) { return Json(std::string(key)).dump(); }

std::string listing_member(uint64_t lines, std::string_view last_t) {
  return std::format(R"("listing":{{"lines":{},"lastT":{}}})", lines, last_t);
}

// ---- the fast reader ----

// The members the listing looks at; the last of equal keys counts, as with the generic reader.
struct Members {
  simdjson::dom::object object;
  simdjson::dom::element entries, status, title, summary, started, id;
  bool has_entries = false, has_status = false, has_title = false, has_summary = false, has_started = false,
       has_id = false;
};

// False when the reader refuses the text (the generic reader then decides); `is_object` tells whether
// the text is a JSON object at all.
bool read_members(simdjson::dom::parser& parser, const char* text, size_t size, Members& out, bool& is_object) {
  using namespace simdjson;
  // simdjson passes over a byte-order mark, which the generic reader refuses.
  if (std::string_view(text, size).starts_with("\xEF\xBB\xBF")) return false;
  dom::element root;
  // Passing false tells simdjson the buffer already has its padding, so it reads the text in place
  // without copying it.
  if (parser.parse(text, size, false).get(root) != SUCCESS) return false;
  is_object = root.get_object().get(out.object) == SUCCESS;
  if (!is_object) return true;
  // A later key overwrites an earlier one's element, so duplicate keys end with the last value.
  for (dom::key_value_pair field : out.object) {
    std::string_view key = field.key;
    if (key == "entries") out.entries = field.value, out.has_entries = true;
    else if (key == "status") out.status = field.value, out.has_status = true;
    else if (key == "title") out.title = field.value, out.has_title = true;
    else if (key == "summary") out.summary = field.value, out.has_summary = true;
    else if (key == "startedAt") out.started = field.value, out.has_started = true;
    else if (key == "id") out.id = field.value, out.has_id = true;
  }
  return true;
}

// The same rules as listed_from_json: kept when there are any lines, the status is "live" or a
// summary member of any type is present.
void listing_fast(const Members& in, Listed& out) {
  using namespace simdjson;
  dom::array lines;
  bool lines_array = in.has_entries && in.entries.get_array().get(lines) == SUCCESS;
  size_t line_count = lines_array ? lines.size() : 0;
  std::string_view text_value;
  bool live = in.has_status && in.status.get_string().get(text_value) == SUCCESS && text_value == "live";
  out.kept = line_count > 0 || live || in.has_summary;
  if (!out.kept) return;

  uint64_t key = 0;
  // Only an unsigned integer counts; a negative, fractional or missing start time leaves 0.
  if (in.has_started && in.started.get_uint64().get(key) != SUCCESS) key = 0;
  out.started_at = key;
  if (in.has_id && in.id.get_string().get(text_value) == SUCCESS) out.id = text_value;

  out.listing.clear();
  out.listing.push_back('{');
  // Every member except entries is copied, minified, in document order, each followed by a comma,
  // so the listing member can always follow; an otherwise empty object yields {"listing":...}.
  for (dom::key_value_pair field : in.object) {
    if (field.key == "entries") continue;
    out.listing += quoted_key(field.key);
    out.listing.push_back(':');
    out.listing += minify(field.value);
    out.listing.push_back(',');
  }
  std::string last_t = "0";
  if (line_count > 0) {
    dom::element last;
    // Walks the array to reach its last element; lastT is that element's last "t" when it is a
    // number, else "0".
    for (dom::element line : lines) last = line;
    dom::object last_object;
    if (last.get_object().get(last_object) == SUCCESS) {
      dom::element t;
      bool found = false;
      for (dom::key_value_pair field : last_object)
        if (field.key == "t") t = field.value, found = true;
      if (found && t.is_number()) last_t = minify(t);
    }
  }
  out.listing += listing_member(line_count, last_t);
  out.listing.push_back('}');
}

// Fields go in a fixed order: title, summary, then each line's text and speaker, so both readers
// build the same search text.
void haystack_fast(const Members& in, std::string& out) {
  using namespace simdjson;
  out.clear();
  std::string_view value;
  if (in.has_title && in.title.get_string().get(value) == SUCCESS) add_field(out, value);
  if (in.has_summary && in.summary.get_string().get(value) == SUCCESS) add_field(out, value);
  dom::array lines;
  if (!in.has_entries || in.entries.get_array().get(lines) != SUCCESS) return;
  for (dom::element line : lines) {
    dom::object line_object;
    if (line.get_object().get(line_object) != SUCCESS) continue;
    std::string_view said, speaker;
    bool has_said = false, has_speaker = false;
    for (dom::key_value_pair field : line_object) {
      // Reassigned at each matching key, so a later non-string duplicate clears an earlier string
      // one, as the last of equal keys counts.
      if (field.key == "text") has_said = field.value.get_string().get(said) == SUCCESS;
      else if (field.key == "speaker") has_speaker = field.value.get_string().get(speaker) == SUCCESS;
    }
    if (has_said) add_field(out, said);
    if (has_speaker) add_field(out, speaker);
  }
}

// One reader with its buffer: files are read into the same padded buffer, so reading a thousand files
// does not allocate (and fault in) a thousand buffers.
struct Reader {
  simdjson::dom::parser parser = detail::fast_parser();
  std::vector<char> buffer;
  size_t size = 0;

  // The whole file. `gone` tells a file removed since it was listed.
  Result<void> read(const std::filesystem::path& path, bool& gone) {
    gone = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      gone = errno == ENOENT;
      return fail_errno(errno);
    }
    size = 0;
    for (;;) {
      // Keeps at least 64 KiB free plus simdjson's padding after the data, growing by doubling, so
      // a large file needs few resizes.
      if (buffer.size() < size + 65536 + simdjson::SIMDJSON_PADDING) buffer.resize(std::max(buffer.size() * 2, size + 65536 + simdjson::SIMDJSON_PADDING));
      // The padding is kept out of each read, so it stays free behind the text for the parser.
      ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - simdjson::SIMDJSON_PADDING - size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        int error = errno;
        ::close(fd);
        return fail_errno(error);
      }
      if (got == 0) break;
      size += static_cast<size_t>(got);
    }
    ::close(fd);
    return {};
  }

  std::string_view text() const { return {buffer.data(), size}; }

  // The listing (and, when asked, the search text) of the text just read.
  Listed listed(bool with_haystack) {
    Listed out;
    Members members;
    bool is_object = false;
    // A text simdjson refuses is judged by the generic reader, while a parsed non-object is simply
    // not kept.
    if (!read_members(parser, buffer.data(), size, members, is_object)) return listed_from_json_text(text());
    if (!is_object) return out;
    listing_fast(members, out);
    if (out.kept && with_haystack) haystack_fast(members, out.haystack);
    return out;
  }

  // The search text alone; nullopt when the text is not a kept meeting any more.
  std::optional<std::string> haystack() {
    Members members;
    bool is_object = false;
    if (!read_members(parser, buffer.data(), size, members, is_object)) {
      Listed generic = listed_from_json_text(text());
      // When the generic reader no longer keeps the meeting, the caller receives nullopt.
      return generic.kept ? std::optional(std::move(generic.haystack)) : std::nullopt;
    }
    if (!is_object) return std::nullopt;
    std::string out;
    haystack_fast(members, out);
    return out;
  }
};

// ---- the listing cache ----

struct CachedListing {
  // Inode, size and both change times together are the identity that same_file compares to tell an
  // unchanged file from a replaced or rewritten one.
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  bool kept = false;
  uint64_t started_at = 0;
  std::string id;
  MeetingText listing;
  std::shared_ptr<const std::string> haystack;  // built later, by the warm-up or the first search
};

bool same_file(const CachedListing& cached, const struct stat& info) {
  return cached.inode == info.st_ino && cached.size == info.st_size &&
         cached.modified.tv_sec == info.st_mtim.tv_sec && cached.modified.tv_nsec == info.st_mtim.tv_nsec &&
         cached.changed.tv_sec == info.st_ctim.tv_sec && cached.changed.tv_nsec == info.st_ctim.tv_nsec;
}

// One lock guards the folder, the entries and the shared reader; pointers into `files` handed out
// by refresh_cache are only used while it is held.
struct Cache {
  std::mutex lock;
  std::filesystem::path folder;
  std::map<std::string, CachedListing> files;
  Reader reader;
};

// Never destroyed: the warm-up thread may still use it while the process ends.
Cache& the_cache() {
  static Cache* cache = new Cache();
  return *cache;
}

// Points into the cache's map, so it lasts only until the next refresh.
struct Kept {
  uint64_t started_at;
  const CachedListing* file;
};

// Brings the cache up to date with the folder (a changed, added or removed file is seen at once) and
// gives the kept meetings newest first, in file-name order for equal start times. Call with the lock.
Result<std::vector<Kept>> refresh_cache(Cache& cache, bool with_haystacks) {
  auto folder = data_dir() / "meetings";
  // A different data folder makes every cached entry meaningless, so all of them are dropped.
  if (folder != cache.folder) {
    cache.files.clear();
    cache.folder = folder;
  }
  std::vector<std::string> names = TRY(meeting_file_names(folder));

  std::map<std::string, CachedListing> fresh;
  for (auto& name : names) {
    auto path = folder / name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing
      return fail_errno(errno);
    }
    // Anything but a regular file in the meetings folder fails the whole refresh.
    if (!S_ISREG(info.st_mode)) return fail_errno(EISDIR);
    if (auto found = cache.files.find(name); found != cache.files.end() && same_file(found->second, info)) {
      CachedListing file = std::move(found->second);
      if (with_haystacks && file.kept && !file.haystack) {
        bool gone = false;
        if (auto read = cache.reader.read(path, gone); !read) {
          if (gone) continue;
          return fail(read.error());
        }
        auto haystack = cache.reader.haystack();
        // A file that is no longer a kept meeting still gets an empty search text, which simply
        // never matches.
        file.haystack = std::make_shared<const std::string>(haystack ? std::move(*haystack) : std::string());
      }
      fresh.emplace(std::move(name), std::move(file));
      continue;
    }
    bool gone = false;
    if (auto read = cache.reader.read(path, gone); !read) {
      if (gone) continue;
      return fail(read.error());
    }
    Listed listed = cache.reader.listed(with_haystacks);
    CachedListing file{.inode = info.st_ino,
                       .size = info.st_size,
                       .modified = info.st_mtim,
                       .changed = info.st_ctim,
                       .kept = listed.kept,
                       .started_at = listed.started_at,
                       .id = std::move(listed.id)};
    if (listed.kept) {
      file.listing = std::make_shared<const std::string>(std::move(listed.listing));
      if (with_haystacks) file.haystack = std::make_shared<const std::string>(std::move(listed.haystack));
    }
    fresh.emplace(std::move(name), std::move(file));
  }
  // Files no longer listed are dropped here, since only names seen in this pass reach `fresh`.
  cache.files = std::move(fresh);

  std::vector<Kept> kept;
  for (const auto& [name, file] : cache.files)
    if (file.kept) kept.push_back({file.started_at, &file});
  // The map gives names in order, and the stable sort keeps that order among equal start times.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.started_at > b.started_at; });
  return kept;
}

// After a list the search texts are built in the background, one file at a time, so the first search
// finds them ready and the list itself never waits for them.
std::atomic<bool> warming{false};

void warm_up() {
  Cache& cache = the_cache();
  // Its own reader lets files be read without the cache lock, which the shared reader would need.
  Reader reader;
  for (;;) {
    std::filesystem::path folder;
    std::string name;
    CachedListing identity;
    {
      std::lock_guard guard(cache.lock);
      auto missing = std::find_if(cache.files.begin(), cache.files.end(),
                                  [](const auto& item) { return item.second.kept && !item.second.haystack; });
      if (missing == cache.files.end()) return;
      folder = cache.folder;
      name = missing->first;
      identity.inode = missing->second.inode;
      identity.size = missing->second.size;
      identity.modified = missing->second.modified;
      identity.changed = missing->second.changed;
    }
    bool gone = false;
    struct stat info {};
    std::shared_ptr<const std::string> built;
    // The file is stat'ed after reading and compared with the identity taken before, so a text
    // changed mid-read is not used.
    if (reader.read(folder / name, gone) && ::stat((folder / name).c_str(), &info) == 0 && same_file(identity, info)) {
      auto haystack = reader.haystack();
      built = std::make_shared<const std::string>(haystack ? std::move(*haystack) : std::string());
    }
    std::lock_guard guard(cache.lock);
    auto found = cache.files.find(name);
    // Skipped when the entry is gone, the folder changed, or a search already built this text
    // meanwhile.
    if (found == cache.files.end() || cache.folder != folder || found->second.haystack) continue;
    // Comparing against the entry now cached also catches a refresh that replaced it while the
    // file was being read.
    if (!built || !same_file(found->second, info)) {
      // Changed or unreadable meanwhile: the next list or search reads it again.
      cache.files.erase(found);
      continue;
    }
    found->second.haystack = std::move(built);
  }
}

void warm_soon() {
  // Only one warm-up thread runs at a time; a list made during one starts no other.
  if (warming.exchange(true)) return;
  spawn("listing", [] {
    warm_up();
    warming = false;
  }).detach();
}

// Counts non-overlapping matches; a match rejected inside an escape moves on by one byte only, so
// a real match just after it is still found. Example: "aaaa" with "aa" counts 2.
uint64_t count_matches(std::string_view haystack, std::string_view needle) {
  uint64_t count = 0;
  const char* start = haystack.data();
  const char* at = start;
  const char* end = start + haystack.size();
  while (at < end) {
    const void* found = ::memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size());
    if (!found) break;
    const char* match = static_cast<const char*>(found);
    if (inside_escape(start, match)) {
      at = match + 1;
      continue;
    }
    ++count;
    at = match + needle.size();
  }
  return count;
}

}  // namespace

// Gives lower-cased UTF-8, not the compact search form; Thai has no cases, so the fast path
// touches ASCII letters only.
std::string fold_case(std::string_view utf8) {
  if (!thai_or_ascii_only(utf8)) return fold_with_icu(utf8);
  std::string out(utf8);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

Listed listed_from_json(const Json& document) {
  Listed out;
  if (!document.is_object()) return out;
  const Json* entries = json::member(document, "entries");
  bool lines_array = entries && entries->is_array();
  size_t line_count = lines_array ? entries->size() : 0;
  const std::string* status = json::text_member(document, "status");
  out.kept = line_count > 0 || (status && *status == "live") || json::member(document, "summary") != nullptr;
  if (!out.kept) return out;

  if (const Json* started = json::member(document, "startedAt")) {
    if (started->is_number_unsigned()) out.started_at = started->get<uint64_t>();
    else if (started->is_number_integer() && started->get<int64_t>() >= 0) out.started_at = started->get<uint64_t>();
  }
  if (const std::string* id = json::text_member(document, "id")) out.id = *id;

  // The document is copied so that entries can be removed without changing the caller's value.
  Json listing = document;
  listing.erase("entries");
  std::string compact = json::compact(listing);
  std::string last_t = "0";
  if (line_count > 0)
    if (const Json* t = json::member(entries->back(), "t"); t && t->is_number()) last_t = t->dump();
  // Example: {} becomes "{", of size 1, so no comma is added and the result is
  // {"listing":{"lines":0,"lastT":0}}.
  compact.pop_back();  // the closing brace
  if (compact.size() > 1) compact.push_back(',');
  out.listing = compact + listing_member(line_count, last_t) + "}";

  if (const std::string* title = json::text_member(document, "title")) add_field(out.haystack, *title);
  if (const std::string* summary = json::text_member(document, "summary")) add_field(out.haystack, *summary);
  if (lines_array) {
    for (const Json& line : *entries) {
      if (const std::string* said = json::text_member(line, "text")) add_field(out.haystack, *said);
      if (const std::string* speaker = json::text_member(line, "speaker")) add_field(out.haystack, *speaker);
    }
  }
  return out;
}

Listed listed_from_json_text(std::string_view text) {
  auto document = json::parse(text);
  return document ? listed_from_json(*document) : Listed{};
}

// Copies the text into a padded buffer so the fast reader can parse it in place, with the search
// text included.
Listed listed_from_text(std::string_view text) {
  Reader reader;
  reader.buffer.assign(text.size() + simdjson::SIMDJSON_PADDING, '\0');
  std::copy(text.begin(), text.end(), reader.buffer.begin());
  reader.size = text.size();
  return reader.listed(true);
}

Result<std::vector<MeetingText>> list_listings() {
  Cache& cache = the_cache();
  std::vector<MeetingText> out;
  {
    std::lock_guard guard(cache.lock);
    // No search texts here, so the list never waits for them; the warm-up builds them after the
    // lock is released.
    auto kept = TRY(refresh_cache(cache, false));
    out.reserve(kept.size());
    for (const auto& item : kept) out.push_back(item.file->listing);
  }
  warm_soon();
  return out;
}

Result<std::vector<SearchHit>> search_meetings(std::string_view query) {
  std::vector<SearchHit> hits;
  std::string needle;
  // The query is folded and encoded the same way as the search texts, so the bytes compare
  // directly.
  append_folded(needle, query);
  // An empty query or one holding the field separator, which would span two fields, gives no hits.
  if (needle.empty() || needle.find(FIELD_END) != std::string::npos) return hits;
  Cache& cache = the_cache();
  std::lock_guard guard(cache.lock);
  auto kept = TRY(refresh_cache(cache, true));
  // The meetings are shared out among a few threads: a thousand hour-long meetings hold some 80 MB.
  std::vector<uint64_t> counts(kept.size());
  std::atomic<size_t> next{0};
  // Each worker takes the next index from the shared counter until all are taken; each index is
  // written by one thread only, and meetings without an id are skipped, keeping a count of 0.
  auto work = [&] {
    for (size_t i = next++; i < kept.size(); i = next++)
      if (!kept[i].file->id.empty()) counts[i] = count_matches(*kept[i].file->haystack, needle);
  };
  {
    // At most seven helpers plus the calling thread; hardware_concurrency may report 0, hence the
    // floor of one. Under 64 meetings the caller works alone.
    unsigned helpers = std::min(std::max(std::thread::hardware_concurrency(), 1u), 8u) - 1;
    if (kept.size() < 64) helpers = 0;
    std::vector<std::jthread> pool;
    for (unsigned i = 0; i < helpers; ++i) pool.emplace_back(work);
    // The jthreads join when the block ends, so every count is final before the hits are gathered
    // below in newest-first order.
    work();
  }
  for (size_t i = 0; i < kept.size(); ++i)
    if (counts[i] > 0) hits.push_back({kept[i].file->id, counts[i]});
  return hits;
}

}  // namespace duvuzav::store
