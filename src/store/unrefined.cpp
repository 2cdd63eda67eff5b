#include "store/unrefined.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <unistd.h>

#include "core/files.h"
#include "core/json.h"
#include "store/data_dir.h"
#include "store/meeting_lines.h"
#include "store/meeting_lock.h"
#include "store/meetings.h"

namespace duvuzav::store {
namespace {

constexpr std::string_view SUFFIX = ".unrefined";

std::filesystem::path mark_path(std::string_view meeting_id) {
  return data_dir() / "audio" / (std::string(meeting_id) + std::string(SUFFIX));
}

Json to_json(const UnrefinedMark& mark) {
  Json out = {{"attempts", mark.attempts}, {"lines", mark.lines}};
  if (mark.tail_from) out["tailFrom"] = *mark.tail_from;
  return out;
}

UnrefinedMark from_text(std::string_view text) {
  UnrefinedMark mark;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return mark;
  if (const Json* attempts = json::member(*value, "attempts"); attempts && attempts->is_number_unsigned())
    mark.attempts = static_cast<unsigned>(std::min<uint64_t>(attempts->get<uint64_t>(), 1000));
  if (const std::string* lines = json::text_member(*value, "lines")) mark.lines = *lines;
  if (const Json* from = json::member(*value, "tailFrom"); from && from->is_number_unsigned())
    mark.tail_from = from->get<uint64_t>();
  return mark;
}

std::optional<UnrefinedMark> read_mark(const std::filesystem::path& path) {
  auto text = files::read(path);
  if (!text) return std::nullopt;
  return from_text(*text);
}

// Through a temporary file and a rename: a kill never leaves half a mark.
void write_mark(const std::filesystem::path& path, const UnrefinedMark& mark) {
  (void)files::create_directories(path.parent_path());
  auto temporary = path;
  temporary += ".tmp";
  if (files::write(temporary, json::compact(to_json(mark))) && ::rename(temporary.c_str(), path.c_str()) == 0) return;
  ::unlink(temporary.c_str());
}

// The runs of this process that have not ended, by mark file. Never destroyed: the exit handler and
// threads still running while the process ends use them.
struct Runs {
  std::mutex lock;
  std::set<std::filesystem::path> running;
  bool ending = false;
};

Runs& runs() {
  static Runs* shared = new Runs();
  return *shared;
}

// An orderly end (quit, logout, Ctrl+C) cuts off the work after a meeting by design: those runs do not
// count against the meeting. A crash or a kill never gets here, so its run stays counted.
void take_back_running_attempts() {
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  all.ending = true;
  for (const auto& path : all.running) {
    auto mark = read_mark(path);
    if (!mark || mark->attempts == 0) continue;
    --mark->attempts;
    write_mark(path, *mark);
  }
  all.running.clear();
}

// Registered while the program starts, on its one thread: registering from a thread that runs while
// another one ends the process would race the exit itself.
[[maybe_unused]] const bool take_back_at_exit = std::atexit(take_back_running_attempts) == 0;

}  // namespace

void mark_unrefined(std::string_view meeting_id) {
  if (!valid_meeting_id(meeting_id)) return;
  UnrefinedMark mark;
  {
    auto lock = detail::meeting_lock(meeting_id);
    std::lock_guard guard(*lock);
    if (auto stored = get_meeting(meeting_id); stored && *stored) mark.lines = lines_fingerprint(**stored);
  }
  mark_unrefined(meeting_id, mark);
}

void mark_unrefined(std::string_view meeting_id, const UnrefinedMark& mark) {
  if (!valid_meeting_id(meeting_id)) return;
  std::lock_guard guard(runs().lock);
  write_mark(mark_path(meeting_id), mark);
}

std::optional<UnrefinedMark> unrefined_mark(std::string_view meeting_id) {
  if (!valid_meeting_id(meeting_id)) return std::nullopt;
  std::lock_guard guard(runs().lock);
  return read_mark(mark_path(meeting_id));
}

void unmark_unrefined(std::string_view meeting_id) {
  if (!valid_meeting_id(meeting_id)) return;
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  auto path = mark_path(meeting_id);
  ::unlink(path.c_str());
  all.running.erase(path);
}

std::vector<std::string> unrefined_meetings() {
  std::vector<std::string> ids;
  std::error_code error;
  std::filesystem::directory_iterator listing(data_dir() / "audio", error);
  for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    std::string name = listing->path().filename().string();
    if (!name.ends_with(SUFFIX)) continue;
    name.resize(name.size() - SUFFIX.size());
    if (valid_meeting_id(name)) ids.push_back(std::move(name));
  }
  std::ranges::sort(ids);
  return ids;
}

std::optional<UnrefinedMark> begin_refine_attempt(std::string_view meeting_id) {
  if (!valid_meeting_id(meeting_id)) return std::nullopt;
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  auto path = mark_path(meeting_id);
  auto mark = read_mark(path);
  if (!mark || all.ending) return mark;
  ++mark->attempts;
  write_mark(path, *mark);
  all.running.insert(path);
  return mark;
}

void end_refine_attempt(std::string_view meeting_id) {
  if (!valid_meeting_id(meeting_id)) return;
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  all.running.erase(mark_path(meeting_id));
}

}  // namespace duvuzav::store
