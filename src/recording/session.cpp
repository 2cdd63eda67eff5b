#include "recording/session.h"

#include <chrono>
#include <condition_variable>
#include <format>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/windows.h"
#include "platform/local_time.h"
#include "recording/after_meeting.h"
#include "recording/refining.h"
#include "recording/worker_tracks.h"
#include "speech/model_catalog.h"
#include "speech/refine.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "store/settings.h"

namespace duvuzav::session {

namespace {

constexpr std::string_view QUITTING = "กำลังออกจากโปรแกรม";
constexpr std::string_view MODEL_MISSING =
    "ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง — เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน";
constexpr std::string_view MANUAL_LABEL = "การประชุม";
constexpr std::string_view MANUAL_PLATFORM = "other";
// While the program ends, a stop waits this long for the worker's decode under way, then stores what
// it has (the rest is in the tracks, for the next start).
constexpr auto HURRIED_WORKER_WAIT = std::chrono::seconds(4);

}  // namespace

// The session thread's end, and the track recorder it starts, as the stop sees them: a stop while the
// program ends may go on without waiting for that thread, finishing the tracks itself.
struct SessionThread {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool hurry = false;
  bool closed = false;  // the stop went on without the thread: a recorder started later is finished at once
  std::shared_ptr<TrackRecorder> recorder;

  // False when the stop has gone on already.
  bool hold(std::shared_ptr<TrackRecorder> started) {
    std::lock_guard guard(lock);
    if (closed) return false;
    recorder = std::move(started);
    return true;
  }
  void end() {
    {
      std::lock_guard guard(lock);
      done = true;
    }
    changed.notify_all();
  }
};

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
  Tracks tracks;
  std::thread worker;
  std::shared_ptr<SessionThread> thread;
  SessionSeams seams;
  // The meeting is stored once, by the stop or by a quit that gave up waiting for it.
  std::timed_mutex stored_lock;
  std::optional<Finished> stored;
};

namespace {
std::atomic<bool> stops_held{false};
}  // namespace

void test_hooks::hold_stops() { stops_held = true; }

SessionSeams SessionSeams::real() {
  SessionSeams seams;
  seams.worker = Seams::real();
  seams.refine = refine::refine;
  seams.tail = refine::transcribe_tail;
  if (stops_held.load())
    seams.capture_stopping = [] {
      log("[test] stop held");
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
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
  std::shared_ptr<SessionThread> thread;
};

void run_session(const ThreadState& s) {
  set_status(s.app.get(), *s.status, LOADING, LOADING_MESSAGE);
  // The tracks are written from the start, not once the model has loaded: a process killed while a
  // slow machine loads it still leaves what was said meanwhile.
  (void)files::create_directories(store::data_dir() / "audio");  // private like every folder of ours
  TrackPaths paths{store::audio_path(s.id, "mic", s.settings.keepAudio),
                   store::audio_path(s.id, "others", s.settings.keepAudio)};
  std::shared_ptr<TrackRecorder> recorder = TrackRecorder::start(s.tracks, paths, s.seams.track_pace);
  if (!s.thread->hold(recorder)) {
    recorder->finish();
    return;
  }

  auto decoder = s.seams.open_decoder(s.model, s.language, s.vad);
  if (!decoder) {
    set_status(s.app.get(), *s.status, FAILED, decoder.error().message());
    // Nothing will transcribe this recording, but its capture runs until it is stopped: keep the
    // buffers empty meanwhile, and the tracks as they were when the load failed.
    recorder->finish();
    discard_until_stopped(s.tracks, *s.stop, s.seams);
    return;
  }
  if (s.stop->load() && s.entries->hurry.load()) {  // the program ended while the model loaded
    recorder->finish();
    return;
  }
  set_status(s.app.get(), *s.status, LISTENING, std::string(LISTENING_MESSAGE) + warnings_suffix(s.warnings));

  WorkerContext context{s.id, s.status, s.warnings, s.settings, s.vad, Live{s.app}, s.document};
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
  state->tracks = tracks;
  state->document = document;
  state->seams = seams;
  state->thread = std::make_shared<SessionThread>();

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
                     seams.worker,
                     state->thread};
  state->worker = spawn("session", [thread = std::move(thread)] {
    run_session(thread);
    // The recorder finishes the tracks when its last holder lets it go.
    thread.thread->end();
  });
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

void Session::hurry() {
  {
    std::lock_guard guard(state_->thread->lock);
    state_->thread->hurry = true;
  }
  state_->entries->hurry.store(true);
  state_->thread->changed.notify_all();
}

Session::Finished Session::finish(const std::function<bool()>& ending) {
  State& s = *state_;
  if (s.capture) {
    if (s.seams.capture_stopping) s.seams.capture_stopping();
    s.capture->stop();
    s.capture.reset();
  }
  // Set after the capture stopped, so the worker's last tick takes the last samples.
  s.stop->store(true);

  // The worker handles what it still holds, however long that takes, unless the program ends: then it
  // gets a few seconds for the decode under way, and the stop goes on without it.
  bool waited = true;
  {
    SessionThread& thread = *s.thread;
    std::unique_lock guard(thread.lock);
    thread.changed.wait(guard, [&] { return thread.done || thread.hurry; });
    if (!thread.done) waited = thread.changed.wait_for(guard, HURRIED_WORKER_WAIT, [&] { return thread.done; });
    if (!waited) thread.closed = true;
  }
  if (waited) {
    if (s.worker.joinable()) s.worker.join();
  } else {
    log("[audio] {}: the live transcription did not end in time; its tracks are finished without it", s.id);
    std::shared_ptr<TrackRecorder> recorder;
    {
      std::lock_guard guard(s.thread->lock);
      recorder = s.thread->recorder;
    }
    if (recorder) recorder->finish();
    s.worker.detach();
  }

  return *store(s.entries->hurry.load() || (ending && ending()), std::nullopt);
}

std::optional<Session::Finished> Session::store(bool ending, std::optional<Clock::time_point> until) {
  State& s = *state_;
  std::unique_lock once(s.stored_lock, std::defer_lock);
  if (!until)
    once.lock();
  else if (!once.try_lock_until(*until))
    return std::nullopt;
  if (s.stored) return *s.stored;

  Finished& finished = s.stored.emplace(Finished{s.id});
  Json entries = Json::array();
  {
    std::lock_guard guard(s.entries->lock);
    s.entries->closed = true;
    finished.lines = s.entries->list.size();
    for (const auto& entry : s.entries->list) entries.push_back(store::to_document_json(entry));
  }
  // The end of the audio, not the moment the meeting is stored: a stop can take many seconds.
  const std::optional<uint64_t> recorded = recorded_ms(s.id);
  const uint64_t ended_at = recorded ? s.started_at + *recorded : s.seams.worker.wall_ms();
  if (ending) {
    if (finished.lines > 0 || recorded.value_or(0) > 0) {
      finished.after = After::next_start;
      // The mark comes before "ended": an ended meeting with tracks and no mark would never have the
      // end of its recording transcribed. Without a mark it stays "live", and the next start takes it
      // up as a recording cut off.
      if (!leave_for_next_start(s.id, entries)) {
        (void)store::patch_meeting(s.id, Json{{"entries", std::move(entries)}}, s.document);
        return finished;
      }
    }
  } else if (finished.lines > 0) {
    finished.after = After::refine;
  }
  Json patch = {{"status", "ended"}, {"endedAt", ended_at}, {"entries", std::move(entries)}};
  (void)store::patch_meeting(s.id, patch, s.document);
  return finished;
}

void Session::give_up(Clock::time_point until) {
  State& s = *state_;
  auto storing_now = [&] {
    log("[audio] {}: its stop is still storing it (a write that did not end in time); the meeting stays "
        "as that leaves it, for the next start",
        s.id);
  };
  {
    // A store under way (the stop's, in a slow disk's syncs) is given the time left.
    std::unique_lock once(s.stored_lock, until);
    if (!once) return storing_now();
    if (s.stored) return;
  }
  s.entries->hurry.store(true);
  s.stop->store(true);
  std::shared_ptr<TrackRecorder> recorder;
  {
    std::lock_guard guard(s.thread->lock);
    s.thread->closed = true;  // a recorder the session thread starts later is finished at once
    recorder = s.thread->recorder;
  }
  // A track whose capture did not stop ends now, as its stop would have ended it; one the capture
  // closed keeps the end it gave it.
  const auto now = Clock::now();
  for (const auto& track : s.tracks) audio::close_track(*track, now);
  if (recorder) recorder->finish();
  const std::optional<Finished> stored = store(true, until);
  if (!stored) return storing_now();
  const Finished& finished = *stored;
  if (finished.after == After::nothing) {
    (void)store::delete_meeting(s.id);
    store::delete_audio(s.id, true);
  }
  refine_finished(s.id);
  log("[audio] {}: its stop did not end; the meeting is stored without it", s.id);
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
    // A recording started now would be cut off by the exit.
    if (state.quitting.load()) return std::unexpected(std::string(QUITTING));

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
    if (session)
      state.stops.begin(
          [weak = std::weak_ptr(session)] {
            if (auto stopping = weak.lock()) stopping->hurry();
          },
          [weak = std::weak_ptr(session)](Session::Clock::time_point until) {
            if (auto stopping = weak.lock()) stopping->give_up(until);
          });
  }
  if (!session) return std::nullopt;
  // Until the meeting is stored (or, without lines, removed) and its refine handed on.
  struct Done {
    StopsUnderWay& stops;
    ~Done() { stops.end(); }
  } done{state.stops};
  if (state.quitting.load()) session->hurry();
  if (session->key()) {
    std::lock_guard guard(state.dismissed_lock);
    state.dismissed.insert(*session->key());
  }
  if (app) app->emit("live-stopping");

  // The lines are read-only from before they are stored "ended" until the refine is done with them, so
  // no edit falls between the stop and the refine (the windows are told once there are lines).
  refine_waiting(nullptr, session->id());
  // While the program ends, the work after the meeting is left to the next start (which also
  // transcribes what the live decode did not reach); nothing begun now would finish.
  const Session::Finished finished = session->finish([&state] { return state.quitting.load(); });
  if (finished.after == Session::After::refine) refine_waiting(app.get(), finished.id);
  if (app) {
    hide_live(*app);
    app->emit("live-ended", Json(finished.id));
  }
  switch (finished.after) {
    case Session::After::next_start:
      refine_finished(finished.id);
      break;
    case Session::After::refine:
      if (app) open_main(*app, OpenMeeting{finished.id, false});
      hand_over(app, finished.id, session->seams());
      break;
    case Session::After::nothing:
      // Nothing was said: the recording leaves nothing behind.
      refine_finished(finished.id);
      (void)store::delete_meeting(finished.id);
      store::delete_audio(finished.id, true);
      break;
  }
  return finished.id;
}

bool recording(AppState& state) {
  std::lock_guard guard(state.session_lock);
  return state.session != nullptr;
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
