#include "recording/session.h"

#include <charconv>
#include <chrono>
#include <format>
#include <mutex>
#include <system_error>

#include "cloud/sync_soon.h"
#include "core/files.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/windows.h"
#include "platform/local_time.h"
#include "recording/refining.h"
#include "recording/worker_tracks.h"
#include "speech/model_catalog.h"
#include "speech/refine.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meeting_lines.h"
#include "store/meetings.h"
#include "store/settings.h"

namespace duvuzav::session {

namespace {

constexpr std::string_view MODEL_MISSING =
    "ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง — เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน";
constexpr std::string_view MANUAL_LABEL = "การประชุม";
constexpr std::string_view MANUAL_PLATFORM = "other";
// A meeting with at least this much spoken text is offered to the summary.
constexpr uint64_t SUMMARY_MIN_CHARS = 120;
constexpr float PROGRESS_STEP = 0.02f;
constexpr uint64_t SYNC_DELAY_SECS = 5;

}  // namespace

struct Session::State {
  std::optional<audio::Capture> capture;
  std::string id;
  std::string label;
  std::optional<std::string> key;
  EntriesPtr entries;
  std::shared_ptr<StatusCell> status;
  std::shared_ptr<std::atomic<bool>> stop;
  uint64_t started_at = 0;
  Json document;  // as the recording created it
  std::thread worker;
  SessionSeams seams;
};

SessionSeams SessionSeams::real() {
  SessionSeams seams;
  seams.worker = Seams::real();
  seams.refine = refine::refine;
  seams.tail = [](std::string_view meeting_id, uint64_t from_ms, const std::function<void(float)>& progress) {
    return refine::transcribe_tail(meeting_id, {from_ms, from_ms}, progress);
  };
  return seams;
}

std::string title(std::string_view label, int64_t unix_seconds, int64_t utc_offset) {
  const int64_t local = unix_seconds + utc_offset;
  int64_t day = local / 86400;
  if (local % 86400 < 0) --day;  // floor division: times before the epoch belong to earlier days
  const int64_t in_day = local - day * 86400;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  return std::format("{} {}/{} {:02}:{:02}", label, static_cast<unsigned>(date.day()),
                     static_cast<unsigned>(date.month()), in_day / 3600, in_day % 3600 / 60);
}

namespace {

// What the session thread owns for the life of the recording.
struct ThreadState {
  AppHandlePtr app;
  store::Settings settings;
  std::filesystem::path model;
  std::string language;
  std::filesystem::path vad;
  std::string id;
  Json document;
  Tracks tracks;
  EntriesPtr entries;
  std::shared_ptr<StatusCell> status;
  std::shared_ptr<std::atomic<bool>> stop;
  std::vector<std::string> warnings;
  Seams seams;
};

void run_session(const ThreadState& s) {
  set_status(s.app.get(), *s.status, LOADING, LOADING_MESSAGE);
  // The tracks are written from the start, not once the model has loaded: a process killed while a
  // slow machine loads it still leaves what was said meanwhile.
  (void)files::create_directories(store::data_dir() / "audio");  // private like every folder of ours
  TrackPaths paths{store::audio_path(s.id, "mic", s.settings.keepAudio),
                   store::audio_path(s.id, "others", s.settings.keepAudio)};
  auto recorder = TrackRecorder::start(s.tracks, paths, s.seams.track_pace);

  auto decoder = s.seams.open_decoder(s.model, s.language, s.vad);
  if (!decoder) {
    set_status(s.app.get(), *s.status, FAILED, decoder.error().message());
    // Nothing will transcribe this recording, but its capture runs until it is stopped: keep the
    // buffers empty meanwhile, and the tracks as they were when the load failed.
    recorder->finish();
    discard_until_stopped(s.tracks, *s.stop, s.seams);
    return;
  }
  std::string suffix;
  for (const auto& warning : s.warnings) suffix += (suffix.empty() ? " (" : "; ") + warning;
  if (!suffix.empty()) suffix += ")";
  set_status(s.app.get(), *s.status, LISTENING, std::string(LISTENING_MESSAGE) + suffix);

  WorkerContext context{s.id, s.status, suffix, s.settings, s.vad, Live{s.app}, s.document};
  worker_loop(context, s.tracks, std::move(*decoder), s.entries, *s.stop, std::move(recorder), s.seams);
}

}  // namespace

Result<std::shared_ptr<Session>> Session::start(const AppHandlePtr& app, std::string_view platform,
                                                std::string_view label, std::optional<std::string> key) {
  return start(app, platform, label, std::move(key), SessionSeams::real());
}

Result<std::shared_ptr<Session>> Session::start(const AppHandlePtr& app, std::string_view platform,
                                                std::string_view label, std::optional<std::string> key,
                                                const SessionSeams& seams) {
  store::Settings settings = store::get_settings();

  const bool english = settings.language == "en";
  const bool english_ready = english && seams.worker.english_ready();
  if (english && !english_ready) seams.worker.fetch_english();
  const std::string_view model_id = english_ready ? model::ENGLISH_MODEL : model::THAI_MODEL;
  std::filesystem::path model_path = TRY(model::path(model_id));
  std::error_code metadata_error;
  const auto model_status = std::filesystem::status(model_path, metadata_error);
  if (metadata_error || !std::filesystem::exists(model_status)) return fail(std::string(MODEL_MISSING));

  const uint64_t started_at = seams.worker.wall_ms();
  std::string id = "desktop-" + radix36(started_at);

  Tracks tracks{audio::Source::create(settings.meLabel), audio::Source::create(settings.othersLabel)};
  audio::Started capture = TRY(seams.audio_host ? audio::start(seams.audio_host, tracks[0], tracks[1])
                                                : audio::start(tracks[0], tracks[1]));

  const int64_t now = static_cast<int64_t>(seams.worker.wall_ms() / 1000);
  Json document = {{"platform", platform},
                   {"title", title(label, now, platform::utc_offset(now))},
                   {"app", label},
                   {"url", ""},
                   {"source", "desktop"},
                   {"startedAt", started_at},
                   {"entries", Json::array()},
                   {"status", "live"}};
  // On failure the capture goes out of scope here, which releases both devices.
  TRY(store::patch_meeting(id, document, document));

  auto state = std::make_unique<State>();
  state->capture = std::move(capture.capture);
  state->id = id;
  state->label = std::string(label);
  state->key = std::move(key);
  state->entries = std::make_shared<Entries>();
  state->status = std::make_shared<StatusCell>();
  state->stop = std::make_shared<std::atomic<bool>>(false);
  state->started_at = started_at;
  state->document = document;
  state->seams = seams;

  ThreadState thread{app,
                     settings,
                     std::move(model_path),
                     settings.language == "auto" ? "th" : settings.language,
                     store::models_dir() / model::VAD_FILE,
                     id,
                     document,
                     tracks,
                     state->entries,
                     state->status,
                     state->stop,
                     std::move(capture.warnings),
                     seams.worker};
  state->worker = spawn("session", [thread = std::move(thread)] { run_session(thread); });
  return std::make_shared<Session>(std::move(state));
}

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

Session::~Session() {
  // A recording dropped without finish: still end its thread, so nothing outlives the session.
  if (!state_ || !state_->worker.joinable()) return;
  if (state_->capture) state_->capture->stop();
  state_->stop->store(true);
  state_->worker.join();
}

LiveInfo Session::info() const {
  std::lock_guard lines(state_->entries->lock);
  return LiveInfo{state_->id, state_->started_at, state_->label, state_->entries->list, state_->status->get()};
}

Session::Finished Session::finish() {
  State& s = *state_;
  if (s.capture) {
    s.capture->stop();
    s.capture.reset();
  }
  // Set after the capture stopped, so the worker's last tick takes the last samples.
  s.stop->store(true);
  if (s.worker.joinable()) s.worker.join();

  size_t count = 0;
  Json entries = Json::array();
  {
    std::lock_guard guard(s.entries->lock);
    count = s.entries->list.size();
    for (const auto& entry : s.entries->list) entries.push_back(store::to_document_json(entry));
  }
  Json patch = {{"status", "ended"}, {"endedAt", s.seams.worker.wall_ms()}, {"entries", std::move(entries)}};
  (void)store::patch_meeting(s.id, patch, s.document);
  return {s.id, count};
}

const std::string& Session::id() const { return state_->id; }
const std::string& Session::label() const { return state_->label; }
const std::optional<std::string>& Session::key() const { return state_->key; }
uint64_t Session::started_at() const { return state_->started_at; }
const SessionSeams& Session::seams() const { return state_->seams; }

std::expected<LiveInfo, std::string> start_session(const AppHandlePtr& app, AppState& state,
                                                   std::optional<detect::MicApp> prompt) {
  return start_session(app, state, std::move(prompt), SessionSeams::real());
}

std::expected<LiveInfo, std::string> start_session(const AppHandlePtr& app, AppState& state,
                                                   std::optional<detect::MicApp> prompt, const SessionSeams& seams) {
  LiveInfo info;
  {
    std::lock_guard session_guard(state.session_lock);
    if (state.session) return state.session->info();

    std::string platform(MANUAL_PLATFORM), label(MANUAL_LABEL);
    std::optional<std::string> key;
    if (prompt) {
      platform = std::move(prompt->platform);
      label = std::move(prompt->label);
      key = std::move(prompt->key);
    }
    auto started = Session::start(app, platform, label, std::move(key), seams);
    if (!started) return std::unexpected(started.error().message());
    info = (*started)->info();
    state.session = std::move(*started);
    std::lock_guard prompt_guard(state.prompt_lock);
    state.prompt.reset();
  }
  if (app) {
    app->emit("live-started", to_json(info));
    show_live(*app);
  }
  return info;
}

std::optional<std::string> stop_session(const AppHandlePtr& app, AppState& state) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard guard(state.session_lock);
    session = std::move(state.session);
    state.session.reset();
    if (session) state.stops.begin();
  }
  if (!session) return std::nullopt;
  // Until the meeting is stored (or, without lines, removed) and its refine handed on.
  struct Done {
    StopsUnderWay& stops;
    ~Done() { stops.end(); }
  } done{state.stops};
  if (session->key()) {
    std::lock_guard guard(state.dismissed_lock);
    state.dismissed.insert(*session->key());
  }
  if (app) app->emit("live-stopping");

  // The lines are read-only from before they are stored "ended" until the refine is done with them, so
  // no edit falls between the stop and the refine (the windows are told once there are lines).
  refine_waiting(nullptr, session->id());
  const Session::Finished finished = session->finish();
  if (finished.lines > 0) refine_waiting(app.get(), finished.id);
  if (app) {
    hide_live(*app);
    app->emit("live-ended", Json(finished.id));
  }
  if (finished.lines > 0) {
    // Until the post-meeting work is done, a process that ends leaves it to the next start.
    store::mark_unrefined(finished.id);
    if (app) open_main(*app, OpenMeeting{finished.id, false});
    spawn("post-meeting", [app, id = finished.id, seams = session->seams()] { after_meeting(app, id, seams); })
        .detach();
  } else {
    // Nothing was said: the recording leaves nothing behind.
    refine_finished(finished.id);
    (void)store::delete_meeting(finished.id);
    store::delete_audio(finished.id, true);
  }
  return finished.id;
}

bool recording(AppState& state) {
  std::lock_guard guard(state.session_lock);
  return state.session != nullptr;
}

namespace {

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

}  // namespace

namespace {

// A failure that escapes the refine (an exception of the speech library's wrapper, a failed
// allocation) is that meeting's failure, not the end of the thread that works through several.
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

// Takes the meeting off the refining list on every way out.
struct RefineEnds {
  const std::string& meeting_id;
  ~RefineEnds() { refine_finished(meeting_id); }
};

}  // namespace

void after_meeting(const AppHandlePtr& app, const std::string& meeting_id, const SessionSeams& seams) {
  RefineEnds ends{meeting_id};
  refine_running(meeting_id, 0.0f);
  if (app) app->emit("refine-progress", progress_payload(meeting_id, 0.0f));
  float last = 0.0f;
  auto report = [&](float progress) {
    if (progress - last < PROGRESS_STEP) return;
    last = progress;
    refine_running(meeting_id, progress);
    if (app) app->emit("refine-progress", progress_payload(meeting_id, progress));
  };

  // What this work must know across a restart is kept in the meeting's mark; this run counts as one
  // attempt until it finishes.
  const std::optional<store::UnrefinedMark> mark = store::begin_refine_attempt(meeting_id);
  const auto tracks = store::audio_files(meeting_id);
  Result<bool> refined = guarded([&] { return seams.refine(meeting_id, report); });
  if (!refined) log("[refine] {}: {}", meeting_id, refined.error().full());

  // A recording cut off by a crash: its live lines end seconds before its tracks do. Unless the refine
  // put the whole recording in their place, what was said past them is transcribed before the tracks
  // may go; if that fails too, the tracks stay for the next start.
  bool tracks_done = true;
  if (mark && mark->tail_from && tracks && !(refined && *refined)) {
    auto added = guarded([&] { return seams.tail(meeting_id, *mark->tail_from, report); });
    if (!added) {
      log("[refine] {}: {}", meeting_id, added.error().full());
      tracks_done = false;
    }
  }

  auto meeting = store::get_meeting(meeting_id);
  // A recording whose refine heard no speech, with no line of its own, leaves nothing behind (as a
  // stop without lines). Lines a person deleted are not "no speech": those were changed since.
  const bool no_speech = tracks_done && tracks && refined && !*refined && meeting && *meeting &&
                         has_no_lines(**meeting) &&
                         (!mark || mark->lines.empty() || mark->lines == store::lines_fingerprint(**meeting));
  if (no_speech) {
    log("[refine] {}: no speech in the recording; the meeting is removed", meeting_id);
    (void)store::delete_meeting(meeting_id);
    store::delete_audio(meeting_id, true);
    store::unmark_unrefined(meeting_id);
  } else if (tracks_done) {
    store::delete_audio(meeting_id, false);
    store::unmark_unrefined(meeting_id);
  } else {
    store::end_refine_attempt(meeting_id);
    log("[refine] {}: its recording stays in {} and {} until a later start finishes its transcript", meeting_id,
        tracks->first.string(), tracks->second.string());
  }
  refine_finished(meeting_id);

  OrderedJson done = OrderedJson::object();
  done["id"] = meeting_id;
  done["refined"] = refined.value_or(false);
  if (app) app->emit("refine-done", done);
  cloud::sync_soon(SYNC_DELAY_SECS);

  const bool summarize = !no_speech && meeting && *meeting &&
                         store::spoken_chars(**meeting) >= SUMMARY_MIN_CHARS && store::get_settings().autoSummarize;
  if (!app) return;
  if (summarize)
    app->emit_to(MAIN_WINDOW, "open-meeting", to_json(OpenMeeting{meeting_id, true}));
  else
    app->emit("transcript");
}

OrderedJson to_json(const LiveState& state) {
  OrderedJson out = OrderedJson::object();
  out["recording"] = state.recording ? to_json(*state.recording) : OrderedJson(nullptr);
  out["prompt"] = state.prompt ? OrderedJson(*state.prompt) : OrderedJson(nullptr);
  OrderedJson refining = OrderedJson::array();
  for (const auto& meeting : state.refining) refining.push_back(to_json(meeting));
  out["refining"] = std::move(refining);
  return out;
}

std::expected<LiveInfo, std::string> start_recording(const AppHandlePtr& app, AppState& state) {
  return start_recording(app, state, SessionSeams::real());
}

std::expected<LiveInfo, std::string> start_recording(const AppHandlePtr& app, AppState& state,
                                                     const SessionSeams& seams) {
  std::optional<detect::MicApp> prompt;
  {
    std::lock_guard guard(state.prompt_lock);
    prompt = state.prompt;
  }
  return start_session(app, state, std::move(prompt), seams);
}

LiveState get_live(AppState& state) {
  LiveState live;
  std::lock_guard session_guard(state.session_lock);
  if (state.session) live.recording = state.session->info();
  std::lock_guard prompt_guard(state.prompt_lock);
  if (state.prompt) live.prompt = state.prompt->label;
  live.refining = refining();
  return live;
}

}  // namespace duvuzav::session
