#include "recording/after_meeting.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unistd.h>

#include "cloud/sync_soon.h"
#include "core/files.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/windows.h"
#include "recording/refining.h"
#include "recording/session.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meeting_lines.h"
#include "store/meeting_lock.h"
#include "store/meetings.h"
#include "store/settings.h"

namespace duvuzav::session {
namespace {

constexpr std::string_view MARK_SUFFIX = ".unrefined";
constexpr std::string_view JSON_SUFFIX = ".json";
// A meeting with at least this much spoken text is offered to the summary.
constexpr uint64_t SUMMARY_MIN_CHARS = 120;
constexpr float PROGRESS_STEP = 0.02f;
constexpr uint64_t SYNC_DELAY_SECS = 5;
// 16-bit samples at 16 kHz.
constexpr uint64_t TRACK_BYTES_PER_SECOND = 32000;

// --- 1. The mark -----------------------------------------------------------------------------------

std::filesystem::path mark_path(std::string_view meeting_id) {
  return store::data_dir() / "audio" / (std::string(meeting_id) + std::string(MARK_SUFFIX));
}

Json to_json(const UnrefinedMark& mark) {
  Json out = {{"attempts", mark.attempts}, {"lines", mark.lines}};
  if (mark.tail) out["tailFrom"] = {{"mic", mark.tail->mic_ms}, {"others", mark.tail->others_ms}};
  return out;
}

std::optional<uint64_t> whole_number(const Json* value) {
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<uint64_t>();
}

UnrefinedMark from_text(std::string_view text) {
  UnrefinedMark mark;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return mark;
  if (auto attempts = whole_number(json::member(*value, "attempts")))
    mark.attempts = static_cast<unsigned>(std::min<uint64_t>(*attempts, 1000));
  if (const std::string* lines = json::text_member(*value, "lines")) mark.lines = *lines;
  // One time for both tracks in marks of earlier versions.
  if (const Json* from = json::member(*value, "tailFrom"); from && from->is_object()) {
    auto mic = whole_number(json::member(*from, "mic"));
    auto others = whole_number(json::member(*from, "others"));
    if (mic && others) mark.tail = refine::TailStarts{*mic, *others};
  } else if (auto both = whole_number(from)) {
    mark.tail = refine::TailStarts{*both, *both};
  }
  return mark;
}

std::optional<UnrefinedMark> read_mark(const std::filesystem::path& path) {
  auto text = files::read(path);
  if (!text) return std::nullopt;
  return from_text(*text);
}

// As meeting files are written (synced, then renamed into place): neither a kill nor a power loss leaves
// half a mark, or an empty one.
Result<void> write_mark(const std::filesystem::path& path, const UnrefinedMark& mark) {
  (void)files::create_directories(path.parent_path());
  return store::write_atomic(path, to_json(mark));
}

// The runs of this process, by mark file, and its post-meeting threads. Never destroyed: threads still
// running while the process ends use them.
struct Runs {
  std::mutex lock;
  std::condition_variable idle;
  std::set<std::filesystem::path> running;  // runs that counted an attempt and have not ended
  size_t threads = 0;
  bool ending = false;
  // Set before the lock is taken: a second call returns at once even while the first one is held up
  // (by a disk that does not answer).
  std::atomic<bool> ending_asked{false};
  // The ending's work is done; apart from `lock`, which that work may wait for without end.
  std::mutex ended_lock;
  std::condition_variable ended_changed;
  bool ended = false;
};

Runs& runs() {
  static Runs* shared = new Runs();
  return *shared;
}

// A run begins: one more attempt, unless the program ends (then nothing is counted and the run does
// not go on). None without a mark.
struct Begun {
  std::optional<UnrefinedMark> mark;
  bool ending = false;
};

Begun begin_attempt(std::string_view meeting_id) {
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  if (all.ending) return {std::nullopt, true};
  auto path = mark_path(meeting_id);
  auto mark = read_mark(path);
  if (!mark) return {};
  ++mark->attempts;
  (void)write_mark(path, *mark);
  all.running.insert(path);
  return {mark, false};
}

// The run ends without finishing (its tracks stay for a later start): the attempt stays counted.
void end_attempt(std::string_view meeting_id) {
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  all.running.erase(mark_path(meeting_id));
}

// Counts a post-meeting thread for as long as it runs (from before it is started).
void spawn_counted(std::string name, std::function<void()> body) {
  Runs& all = runs();
  {
    std::lock_guard guard(all.lock);
    ++all.threads;
  }
  struct Done {
    ~Done() {
      Runs& all = runs();
      {
        std::lock_guard guard(all.lock);
        --all.threads;
      }
      all.idle.notify_all();
    }
  };
  try {
    spawn(std::move(name), [body = std::move(body)] {
      Done done;
      body();
    }).detach();
  } catch (...) {
    Done never_started;
    throw;
  }
}

// --- 2. The run ------------------------------------------------------------------------------------

// The float as its shortest decimal, so 0.03f is sent as 0.03 and not as its binary neighbour.
double shortest(float value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double out = 0;
  std::from_chars(buffer, end, out);
  return out;
}

OrderedJson progress_payload(const std::string& id, float progress) {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["progress"] = shortest(progress);
  return out;
}

// A failure that escapes a pass (an exception of the speech library's wrapper, a failed allocation) is
// that meeting's failure, not the end of the thread that works through several.
template <class Work>
auto guarded(Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& error) {
    return fail(std::string("failed: ") + error.what());
  } catch (...) {
    return fail("failed");
  }
}

bool has_no_lines(const Json& meeting) {
  const Json* entries = json::member(meeting, "entries");
  return !entries || !entries->is_array() || entries->empty();
}

// What one run came to.
struct Outcome {
  bool refined = false;   // the refine put its lines in place
  bool complete = false;  // the transcript holds everything the tracks hold: they may go
  bool removed = false;   // nothing was said: the meeting is gone
  std::optional<Json> meeting;
};

// The passes of one run, each reporting its progress from 0 (a pass that follows another starts
// again from 0, as the windows show one pass at a time).
Outcome run_passes(const AppHandlePtr& app, const std::string& meeting_id, const std::optional<UnrefinedMark>& mark,
                   const SessionSeams& seams) {
  float last = 0.0f;
  auto report = [&](float progress) {
    if (progress - last < PROGRESS_STEP) return;
    last = progress;
    refine_running(meeting_id, progress);
    if (app) app->emit("refine-progress", progress_payload(meeting_id, progress));
  };
  Outcome outcome;
  const auto tracks = store::audio_files(meeting_id);
  const std::string ended_lines = mark ? mark->lines : std::string();
  // Tracks without a single sample (the recording ended before anything reached them) hold nothing to
  // transcribe, which needs no model to know.
  const bool empty_tracks = tracks && recorded_ms(meeting_id) == 0;
  Result<bool> refined =
      empty_tracks ? Result<bool>(false) : guarded([&] { return seams.refine(meeting_id, ended_lines, report); });
  if (!refined) log("[refine] {}: {}", meeting_id, refined.error().full());
  outcome.refined = refined && *refined;
  // A refine that ran to its end either replaced the lines or found the live ones better (or kept a
  // person's edits): either way its work is done. One that failed leaves the tracks for a later start.
  outcome.complete = refined.has_value();

  // Live lines that stop short of the tracks (a crash, a quit): unless the refine put the whole
  // recording in their place, what was said past them is transcribed before the tracks may go. With
  // that, the transcript is complete even when the refine failed.
  if (!outcome.refined && mark && mark->tail && tracks && !empty_tracks) {
    last = 0.0f;
    refine_running(meeting_id, 0.0f);
    if (app) app->emit("refine-progress", progress_payload(meeting_id, 0.0f));
    auto added = guarded([&] { return seams.tail(meeting_id, *mark->tail, report); });
    if (!added) log("[refine] {}: {}", meeting_id, added.error().full());
    outcome.complete = added.has_value();
  }

  auto meeting = store::get_meeting(meeting_id);
  if (meeting && *meeting) outcome.meeting = std::move(**meeting);
  // A recording whose refine heard no speech, with no line of its own, leaves nothing behind (as a
  // stop without lines). Lines a person deleted are not "no speech": those were changed since.
  const bool no_speech = outcome.complete && tracks && refined && !*refined && outcome.meeting &&
                         has_no_lines(*outcome.meeting) &&
                         (ended_lines.empty() || ended_lines == store::lines_fingerprint(*outcome.meeting));
  if (no_speech) {
    log("[refine] {}: no speech in the recording; the meeting is removed", meeting_id);
    (void)store::delete_meeting(meeting_id);
    store::delete_audio(meeting_id, true);
    unmark_unrefined(meeting_id);
    outcome.removed = true;
    outcome.meeting.reset();
  } else if (outcome.complete) {
    store::delete_audio(meeting_id, false);
    unmark_unrefined(meeting_id);
  } else {
    end_attempt(meeting_id);
    if (tracks)
      log("[refine] {}: its recording stays in {} and {} until a later start finishes its transcript", meeting_id,
          tracks->first.string(), tracks->second.string());
  }
  return outcome;
}

// --- 3. The next start -----------------------------------------------------------------------------

enum class Sealed { done, gone, unreadable };

// Both tracks sealed to the samples on disk; the longer one's length in milliseconds.
Sealed seal_tracks(const std::string& id, uint64_t& length_ms) {
  auto tracks = store::audio_files(id);
  if (!tracks) return Sealed::gone;
  auto mic = transcribe::seal_wav(tracks->first);
  auto others = transcribe::seal_wav(tracks->second);
  if (!mic || !others) {
    log("[recovery] {}: tracks cannot be sealed: {}", id, (mic ? others : mic).error().full());
    return Sealed::unreadable;
  }
  // Both tracks keep one clock: the one the end cut shorter is silent up to where the other ends.
  const uint32_t longer = std::max(*mic, *others);
  if (*mic < longer) mic = transcribe::seal_wav(tracks->first, longer);
  if (*others < longer) others = transcribe::seal_wav(tracks->second, longer);
  if (!mic || !others) {
    log("[recovery] {}: tracks cannot be sealed: {}", id, (mic ? others : mic).error().full());
    return Sealed::unreadable;
  }
  length_ms = uint64_t{longer} * 1000 / TRACK_BYTES_PER_SECOND;
  return Sealed::done;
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

// Where the live lines of a recording cut off may lack speech, per track, by the speaker labels now
// in the settings.
refine::TailStarts live_lines_end(const Json& meeting) {
  const store::Settings settings = store::get_settings();
  return refine::tail_starts(meeting, settings.meLabel, settings.othersLabel);
}

}  // namespace

std::optional<UnrefinedMark> unrefined_mark(std::string_view meeting_id) {
  if (!store::valid_meeting_id(meeting_id)) return std::nullopt;
  std::lock_guard guard(runs().lock);
  return read_mark(mark_path(meeting_id));
}

void mark_unrefined(std::string_view meeting_id, const UnrefinedMark& mark) {
  if (!store::valid_meeting_id(meeting_id)) return;
  std::lock_guard guard(runs().lock);
  (void)write_mark(mark_path(meeting_id), mark);
}

void unmark_unrefined(std::string_view meeting_id) {
  if (!store::valid_meeting_id(meeting_id)) return;
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  auto path = mark_path(meeting_id);
  ::unlink(path.c_str());
  all.running.erase(path);
}

std::vector<std::string> unrefined_meetings() {
  std::vector<std::string> ids;
  std::error_code error;
  std::filesystem::directory_iterator listing(store::data_dir() / "audio", error);
  for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    std::string name = listing->path().filename().string();
    if (!name.ends_with(MARK_SUFFIX)) continue;
    name.resize(name.size() - MARK_SUFFIX.size());
    if (store::valid_meeting_id(name)) ids.push_back(std::move(name));
  }
  std::ranges::sort(ids);
  return ids;
}

namespace {

// The mark of a recording as it ended: its lines as stored now.
UnrefinedMark ended_mark(const std::string& meeting_id) {
  UnrefinedMark mark;
  auto lock = store::detail::meeting_lock(meeting_id);
  std::lock_guard guard(*lock);
  if (auto stored = store::get_meeting(meeting_id); stored && *stored) mark.lines = store::lines_fingerprint(**stored);
  return mark;
}

}  // namespace

void mark_unrefined(std::string_view meeting_id) {
  if (!store::valid_meeting_id(meeting_id)) return;
  mark_unrefined(meeting_id, ended_mark(std::string(meeting_id)));
}

void hand_over(const AppHandlePtr& app, const std::string& meeting_id, const SessionSeams& seams) {
  mark_unrefined(meeting_id);
  spawn_counted("post-meeting", [app, meeting_id, seams] { after_meeting(app, meeting_id, seams); });
}

bool leave_for_next_start(const std::string& meeting_id, const Json& entries) {
  const Json lines = {{"entries", entries}};
  const UnrefinedMark mark{.attempts = 0, .lines = store::lines_fingerprint(lines), .tail = live_lines_end(lines)};
  Result<void> written = fail("not a meeting id");
  if (store::valid_meeting_id(meeting_id)) {
    std::lock_guard guard(runs().lock);
    written = write_mark(mark_path(meeting_id), mark);
  }
  if (!written) {
    log("[refine] {}: cannot leave it to the next start: {}", meeting_id, written.error().full());
    return false;
  }
  log("[refine] {}: left to the next start", meeting_id);
  return true;
}

std::optional<uint64_t> recorded_ms(std::string_view meeting_id) {
  auto tracks = store::audio_files(meeting_id);
  if (!tracks) return std::nullopt;
  uint64_t longest = 0;
  for (const auto& track : {tracks->first, tracks->second}) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(track, error);
    if (error) return std::nullopt;
    // Whole samples past the header.
    const uint64_t data = size > transcribe::WAV_HEADER_BYTES ? (size - transcribe::WAV_HEADER_BYTES) & ~uint64_t{1} : 0;
    longest = std::max(longest, data);
  }
  return longest * 1000 / TRACK_BYTES_PER_SECOND;
}

void after_meeting(const AppHandlePtr& app, const std::string& meeting_id, const SessionSeams& seams) {
  // Announces the end, whatever happens in between.
  struct Announce {
    const AppHandlePtr& app;
    const std::string& meeting_id;
    bool refined = false;
    ~Announce() {
      refine_finished(meeting_id);
      if (!app) return;
      OrderedJson done = OrderedJson::object();
      done["id"] = meeting_id;
      done["refined"] = refined;
      try {
        app->emit("refine-done", done);
      } catch (...) {
        log("[refine] {}: the windows could not be told it ended", meeting_id);
      }
    }
  };

  const Begun begun = begin_attempt(meeting_id);
  if (begun.ending) {
    // Left to the next start, uncounted.
    refine_finished(meeting_id);
    return;
  }
  Outcome outcome;
  {
    Announce announce{app, meeting_id};
    try {
      refine_running(meeting_id, 0.0f);
      if (app) app->emit("refine-progress", progress_payload(meeting_id, 0.0f));
      outcome = run_passes(app, meeting_id, begun.mark, seams);
      announce.refined = outcome.refined;
    } catch (const std::exception& error) {
      log("[refine] {}: {}", meeting_id, error.what());
      end_attempt(meeting_id);
      return;
    } catch (...) {
      log("[refine] {}: failed", meeting_id);
      end_attempt(meeting_id);
      return;
    }
  }
  cloud::sync_soon(SYNC_DELAY_SECS);

  if (!app) return;
  const bool summarize = outcome.meeting && store::spoken_chars(*outcome.meeting) >= SUMMARY_MIN_CHARS &&
                         store::get_settings().autoSummarize;
  if (summarize)
    app->emit_to(MAIN_WINDOW, "open-meeting", to_json(OpenMeeting{meeting_id, true}));
  else
    app->emit("transcript");
}

std::optional<Recovered> recover_unfinished_meetings(const std::function<bool()>& extension_recording) {
  // The files themselves, not the list: that leaves out meetings without lines and files that do not
  // parse, and a recovered recording can be both.
  auto names = store::meeting_file_names(store::data_dir() / "meetings");
  if (!names) return std::nullopt;
  const std::vector<std::string> marked_list = unrefined_meetings();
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

    std::optional<UnrefinedMark> mark = is_marked ? unrefined_mark(id) : std::nullopt;
    if (mark && mark->attempts >= REFINE_ATTEMPTS) {
      if (live) end_live(id, std::nullopt);
      log("[recovery] {}: its transcript after the meeting did not finish in {} attempts and is not tried again; {}",
          id, mark->attempts, where_tracks_are(id));
      recovered.keep_tracks.push_back(id);
      continue;
    }

    // Marked before it is ended, so that a process that dies again in the refine leaves it to the next
    // start; a mark already there keeps what it knew (the lines when the recording ended, the attempts,
    // where its live lines stop).
    UnrefinedMark kept = mark.value_or(UnrefinedMark{});
    if (kept.lines.empty()) kept.lines = store::lines_fingerprint(meeting);
    if (live && !kept.tail) kept.tail = live_lines_end(meeting);
    const Json* started = json::member(meeting, "startedAt");
    const bool has_start = started && started->is_number_unsigned();
    const uint64_t start = has_start ? started->get<uint64_t>() : 0;

    uint64_t length = 0;
    switch (seal_tracks(id, length)) {
      case Sealed::gone:
        if (live) end_live(id, std::nullopt);
        unmark_unrefined(id);
        continue;
      case Sealed::unreadable:
        // Perhaps only for now (a full disk, a file another program holds): kept, and tried again at
        // the next start, as a run that did not finish.
        ++kept.attempts;
        mark_unrefined(id, kept);
        if (live) end_live(id, std::nullopt);
        log("[recovery] {}: {}; tried again at the next start", id, where_tracks_are(id));
        recovered.keep_tracks.push_back(id);
        continue;
      case Sealed::done:
        break;
    }
    mark_unrefined(id, kept);
    if (live) end_live(id, has_start ? std::optional(start + length) : std::nullopt);
    log("[recovery] {}: {} s recorded, refining", id, length / 1000);
    found.emplace_back(start, id);
    recovered.keep_tracks.push_back(id);
  }
  // Marks of meetings deleted since.
  for (const auto& id : marked_list)
    if (!existing.contains(id)) unmark_unrefined(id);

  std::ranges::stable_sort(found, std::greater<>(), &std::pair<uint64_t, std::string>::first);
  for (auto& [start, id] : found) recovered.refine.push_back(std::move(id));
  return recovered;
}

void finish_recovered_meetings(const AppHandlePtr& app, std::vector<std::string> meeting_ids,
                               const SessionSeams& seams) {
  if (meeting_ids.empty()) return;
  for (const auto& id : meeting_ids) refine_waiting(app.get(), id);
  spawn_counted("recovery", [app, ids = std::move(meeting_ids), seams] {
    for (const auto& id : ids) after_meeting(app, id, seams);
  });
}

void end_after_meeting_work() {
  Runs& all = runs();
  if (all.ending_asked.exchange(true)) return;
  {
    std::lock_guard guard(all.lock);
    if (!all.ending) {
      all.ending = true;
      for (const auto& path : all.running) {
        auto mark = read_mark(path);
        if (!mark || mark->attempts == 0) continue;
        --mark->attempts;
        (void)write_mark(path, *mark);
      }
      all.running.clear();
    }
  }
  {
    std::lock_guard guard(all.ended_lock);
    all.ended = true;
  }
  all.ended_changed.notify_all();
}

bool end_after_meeting_work(std::chrono::milliseconds bound) {
  Runs& all = runs();
  if (!all.ending_asked.load()) spawn("ending", [] { end_after_meeting_work(); }).detach();
  std::unique_lock guard(all.ended_lock);
  return all.ended_changed.wait_for(guard, bound, [&] { return all.ended; });
}

void test_hooks::forget_ending() {
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  all.ending = false;
  all.ending_asked = false;
  std::lock_guard ended(all.ended_lock);
  all.ended = false;
}

bool after_meeting_idle(std::chrono::milliseconds bound) {
  Runs& all = runs();
  std::unique_lock guard(all.lock);
  return all.idle.wait_for(guard, bound, [&] { return all.threads == 0; });
}

}  // namespace duvuzav::session
