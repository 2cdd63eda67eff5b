#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <future>
#include <mutex>
#include <thread>

#include "app/setup.h"
#include "cloud/sync_soon.h"
#include "core/files.h"
#include "native/heartbeat.h"
#include "recording/after_meeting.h"
#include "recording/session.h"
#include "recording/session_fakes.h"
#include "speech/model_catalog.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav::app {
namespace {

using Requests = std::vector<std::string>;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clear_data_dir();
    app->add_windows();
    shell.runtime.task = [this](std::function<void()> work) {
      steps.push_back("task");
      work();
    };
    // The first workspace sync waits for good: nothing here may reach a network.
    cloud::set_sync_wait([](uint64_t) { std::this_thread::sleep_for(std::chrono::hours(1)); });
    parts.build_tray = [this]() -> Result<void> {
      steps.push_back("tray");
      return {};
    };
    parts.exit = [this](int code) { exits.push_back(code); };
    parts.ensure_vad = [this] { steps.push_back("vad"); };
    parts.spawn_detector = [this] { steps.push_back("detector"); };
    parts.start_updates = [this] { steps.push_back("updates"); };
  }
  void TearDown() override {
    // No thread of the work after a meeting may outlive what it uses here; a quit's end is forgotten.
    EXPECT_TRUE(session::after_meeting_idle(std::chrono::seconds(20)));
    session::test_hooks::forget_ending();
  }

  std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
  Shell shell{app, std::make_shared<AppState>()};
  SetupParts parts;
  std::vector<std::string> steps;
  std::vector<int> exits;
  test::TempDir config;
  test::ScopedEnv config_home{"XDG_CONFIG_HOME", config.path().string()};
};

TEST_F(Setup, StartsEverythingInOrderAndEndsInterruptedMeetings) {
  ASSERT_TRUE(store::save_meeting({{"id", "crashed"}, {"status", "live"}, {"title", "t"}, {"entries", Json::array()}}));
  ASSERT_TRUE(store::save_meeting({{"id", "done"}, {"status", "ended"}, {"title", "t"}, {"endedAt", 5}}));
  // A browser meeting the extension is recording right now, in its own process.
  const Json browser = {{"id", "browser"}, {"status", "live"}, {"source", "extension"}, {"entries", Json::array()}};
  ASSERT_TRUE(store::save_meeting(browser));
  ASSERT_TRUE(native::write_heartbeat(session::now_ms()));
  test::TempDir runtime;
  auto folder = runtime / "app.duvuzav.desktop";
  auto listener = claim_instance(folder);
  ASSERT_TRUE(listener);

  ASSERT_TRUE(setup(shell, std::move(listener), false, parts));
  EXPECT_EQ(steps, (Requests{"tray", "task", "vad", "detector", "updates"}));
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "unminimize main", "focus main"}));
  EXPECT_TRUE(cloud::sync_pending());

  Json crashed = store::get_meeting("crashed").value().value();
  EXPECT_EQ(crashed["status"], "ended");
  EXPECT_FALSE(crashed.contains("endedAt"));
  EXPECT_EQ(store::get_meeting("done").value().value()["endedAt"], 5);
  EXPECT_EQ(store::get_meeting("browser").value().value(), browser);

  // The browsers can find the extension host.
  EXPECT_TRUE(files::exists(store::data_dir() / "native-host.json"));
  EXPECT_TRUE(files::exists(config / "chromium/NativeMessagingHosts/app.duvuzav.desktop.json"));

  // A second start brings the main window forward.
  signal_running_instance(folder);
  for (int i = 0; i < 1000 && app->window_requests().size() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(app->window_requests().size(), 6u);
  EXPECT_EQ(app->window_requests().back(), "focus main");
}

TEST_F(Setup, BackgroundStartsHiddenAndFailuresEndOrSkip) {
  // The per-user configuration folder is a file: registration fails, is logged and skipped.
  ASSERT_TRUE(files::write(config / "chromium", "in the way"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(shell, std::nullopt, true, parts));
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[native] register failed: "), std::string::npos) << logged;
  EXPECT_TRUE(app->window_requests().empty());

  steps.clear();
  parts.build_tray = []() -> Result<void> { return fail("no notification area"); };
  auto failed = setup(shell, std::nullopt, true, parts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no notification area");
  EXPECT_TRUE(steps.empty());  // nothing of the background work started
}

TEST_F(Setup, TrayMenu) {
  tray_action(shell, "open", parts.exit);
  tray_action(shell, "live", parts.exit);  // not recording: the main window
  tray_action(shell, "Open", parts.exit);  // not an item
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "unminimize main", "focus main", "show main",
                                              "unminimize main", "focus main"}));

  // A start that fails (no speech model here) tells the pages and brings up the main window.
  tray_action(shell, "start", parts.exit);
  auto errors = app->named("app-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].json()->get<std::string>(), "ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง — เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน");
  EXPECT_EQ(app->window_requests().back(), "focus main");

  // Quit with nothing recording ends with code 0, from its own thread.
  std::atomic<int> code = -1;
  tray_action(shell, "quit", [&code](int given) { code = given; });
  for (int i = 0; i < 1000 && code == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(code, 0);
}

// A recording on a fake microphone and speaker output, whose model loads once `loaded` is ready (at
// once without one), and whose refine after the meeting is not to run: the process ends first.
session::SessionSeams fake_recording(test::FakeAudioLayer& audio, std::shared_future<void> loaded = {}) {
  session::SessionSeams seams;
  seams.worker = session::Seams::real();
  seams.worker.sleep = [](uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  seams.worker.game_in_front = [] { return false; };
  seams.worker.open_decoder = [loaded](const std::filesystem::path&, std::string_view,
                                       const std::filesystem::path&) -> Result<session::DecoderPtr> {
    if (loaded.valid()) loaded.wait();
    return std::make_unique<test::SameTextDecoder>();
  };
  seams.audio_host = [&audio] { return std::make_unique<test::FakeAudioLayer::Host>(audio); };
  seams.refine = [](std::string_view, std::string_view, const std::function<void(float)>&) -> Result<bool> {
    ADD_FAILURE() << "a refine began while the program ends";
    return fail("not now");
  };
  auto model = *model::path(model::THAI_MODEL);
  EXPECT_TRUE(files::create_directories(model.parent_path()));
  EXPECT_TRUE(files::write(model, "model"));
  return seams;
}

// Opens at the latest when the test ends, so no thread waiting on it outlives the test.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  std::once_flag once;
  void open() { std::call_once(once, [&] { promise.set_value(); }); }
  ~Gate() {
    open();
    EXPECT_TRUE(session::after_meeting_idle(std::chrono::seconds(20)));
  }
};

// A track of a recording in milliseconds; it must be finished (its header counts what it holds).
uint64_t track_length(std::string_view id, const char* track) {
  const std::string bytes = files::read(store::audio_path(id, track, false)).value_or("");
  EXPECT_GE(bytes.size(), transcribe::WAV_HEADER_BYTES) << track;
  if (bytes.size() < transcribe::WAV_HEADER_BYTES) return 0;
  const auto data = static_cast<uint32_t>(bytes.size() - transcribe::WAV_HEADER_BYTES);
  EXPECT_EQ(bytes.substr(0, transcribe::WAV_HEADER_BYTES), transcribe::wav_header(data)) << track << " not finished";
  return data / 32;
}

// The longer track of a recording in milliseconds; each must be finished.
uint64_t recorded_length(std::string_view id) {
  return std::max(track_length(id, "mic"), track_length(id, "others"));
}

bool listening(AppState& state) {
  return test::eventually([&] {
    auto live = session::get_live(state);
    return live.recording && live.recording->status.state == "listening";
  });
}

// A recording started on `audio` whose one line has been said, shown and stored; none when that failed.
std::optional<session::LiveInfo> record_a_line(const std::shared_ptr<test::RecordingAppHandle>& app, AppState& state,
                                               test::FakeAudioLayer& audio) {
  auto started = session::start_recording(app, state, fake_recording(audio));
  EXPECT_TRUE(started) << started.error();
  if (!started || !listening(state)) return std::nullopt;
  const size_t shown = app->named("transcript").size();
  audio.say(true);
  const bool stored = test::eventually([&] {
    if (app->named("transcript").size() <= shown) return false;
    const auto meeting = store::get_meeting(started->meetingId);
    return meeting && *meeting && (**meeting)["entries"].size() == 1;
  });
  if (!stored) return std::nullopt;
  return *started;
}

// Quits within `bound`; what the meeting `id` is (or null without it) as the process is asked to end.
std::future<Json> quit_reading(const Shell& shell, const std::string& id, std::chrono::milliseconds bound) {
  auto at_exit = std::make_shared<std::promise<Json>>();
  quit(shell, [at_exit, id](int code) {
    EXPECT_EQ(code, 0);
    at_exit->set_value(store::get_meeting(id).value().value_or(Json()));
  }, bound);
  return at_exit->get_future();
}

// What a quit leaves of the recording it stops, at the moment the process is asked to end: the meeting
// stored "ended" where its audio ends, marked beforehand for the next start (which transcribes what
// the live decode did not reach); nothing at all of a recording that ended before anything reached
// its tracks; and where the mark cannot be written, a meeting still "live" that the next start takes
// up as one cut off, never an ended meeting whose end nobody would transcribe.
TEST_F(Setup, AQuitStoresWhatItStopsMarkedFirstAndEndedWhereItsAudioEnds) {
  struct Case {
    const char* name;
    bool said;          // a line is said and shown before the quit
    bool mark_blocked;  // a folder stands where the mark goes
  } cases[] = {
      {"a line said", true, false},
      {"in its first moment, before anything reached the tracks", false, false},
      {"the mark cannot be written", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clear_data_dir();
    Shell quitting{app, std::make_shared<AppState>()};
    test::FakeAudioLayer audio;
    session::SessionSeams seams = fake_recording(audio);
    auto started = session::start_recording(app, *quitting.state, seams);
    ASSERT_TRUE(started) << started.error();
    const std::string id = started->meetingId;
    const auto mark_path = store::data_dir() / "audio" / (id + ".unrefined");
    if (c.mark_blocked) {
      ASSERT_TRUE(files::create_directories(mark_path));
    }
    if (c.said) {
      ASSERT_TRUE(listening(*quitting.state));
      const size_t shown = app->named("transcript").size();
      audio.say(true);
      ASSERT_TRUE(test::eventually([&] { return app->named("transcript").size() > shown; }));
    }

    // The steps that make each write last, in order.
    std::mutex steps_lock;
    std::vector<std::pair<std::string, std::filesystem::path>> steps;
    store::test_hooks::watch_writes([&](std::string_view step, const std::filesystem::path& path) {
      std::lock_guard guard(steps_lock);
      steps.emplace_back(step, path);
    });
    struct Unwatch {
      ~Unwatch() { store::test_hooks::watch_writes({}); }
    } unwatch;
    std::promise<std::optional<Json>> at_exit;
    quit(quitting, [&](int code) {
      EXPECT_EQ(code, 0);
      at_exit.set_value(store::get_meeting(id).value());
    });
    auto exited = at_exit.get_future();
    ASSERT_EQ(exited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::optional<Json> meeting = exited.get();
    EXPECT_FALSE(session::recording(*quitting.state));
    const auto mark = session::unrefined_mark(id);
    if (!c.said) {
      EXPECT_FALSE(meeting);
      EXPECT_FALSE(mark);
      for (auto track : {"mic", "others"}) EXPECT_FALSE(files::exists(store::audio_path(id, track, false))) << track;
      continue;
    }
    ASSERT_TRUE(meeting);
    ASSERT_EQ((*meeting)["entries"].size(), 1u);
    EXPECT_EQ((*meeting)["entries"][0]["text"], "วันนี้เราจะคุยเรื่องงบประมาณ");
    const uint64_t audio_end = started->startedAt + recorded_length(id);
    if (!c.mark_blocked) {
      EXPECT_EQ((*meeting)["status"], "ended");
      EXPECT_EQ((*meeting)["endedAt"], audio_end);
      ASSERT_TRUE(mark);
      EXPECT_EQ(mark->attempts, 0u);  // nothing of this exit counts against it
      ASSERT_TRUE(mark->tail);
      EXPECT_EQ(mark->tail->others_ms, (*meeting)["entries"][0]["t"]);
      // The mark's folder is synced after its rename and before "ended" is written: a power cut that
      // keeps "ended" keeps the mark.
      std::lock_guard guard(steps_lock);
      auto find = [&](std::string_view step, const std::filesystem::path& path, size_t from) {
        for (size_t i = from; i < steps.size(); ++i)
          if (steps[i].first == step && steps[i].second == path) return i;
        return steps.size();
      };
      const size_t marked = find("renamed", mark_path, 0);
      ASSERT_LT(marked, steps.size());
      const size_t ended = find("renamed", store::meeting_path(id).value(), marked);
      ASSERT_LT(ended, steps.size());
      EXPECT_LT(find("folder synced", mark_path.parent_path(), marked), ended);
      continue;
    }
    EXPECT_EQ((*meeting)["status"], "live");
    EXPECT_FALSE(meeting->contains("endedAt"));
    EXPECT_FALSE(mark);
    // The next start, with the way clear, ends it where its audio ends and refines it, tail and all.
    ASSERT_TRUE(std::filesystem::remove(mark_path));
    auto recovered = session::recover_unfinished_meetings();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->refine, std::vector<std::string>{id});
    EXPECT_EQ(store::get_meeting(id).value().value()["endedAt"], audio_end);
    ASSERT_TRUE(session::unrefined_mark(id));
    EXPECT_TRUE(session::unrefined_mark(id)->tail);
  }
}

// A stop from the stop button, the tray or the detector takes the recording away at once and then
// stores it; a quit (or a signal to end) that comes meanwhile finds nothing to stop, and waits for that
// stop. Whatever holds a stop up (a speech model that does not finish loading, a capture whose sound
// server never answers its stop), the quit ends the program within its bound, the meeting stored
// without that stop as far as it can be: "ended" where its audio ends, its tracks finished, marked for
// the next start. A track ends where its capture ended, also when the quit finishes it; where the
// capture never ended, where the quit gave up.
TEST_F(Setup, AQuitEndsWithinItsBoundWhateverHoldsAStopUp) {
  struct Case {
    const char* name;
    bool stop_under_way;    // a stop began before the quit (else the quit's own stop)
    bool model_loads;       // while the quit waits (else only once the test is done)
    bool capture_answers;   // the capture's stop returns (else only once the test is done)
    std::chrono::milliseconds bound;
    size_t lines;
  } cases[] = {
      {"a stop under way ends", true, true, true, QUIT_WAITS_FOR_STOPS, 0},
      {"a stop under way waits for a model that never loads", true, false, true, std::chrono::seconds(2), 0},
      {"the capture's stop never returns", false, true, false, std::chrono::seconds(2), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clear_data_dir();
    Shell quitting{app, std::make_shared<AppState>()};
    test::FakeAudioLayer audio;
    Gate load, capture;
    session::SessionSeams seams =
        fake_recording(audio, c.stop_under_way ? load.future : std::shared_future<void>());
    using Clock = std::chrono::steady_clock;
    std::promise<Clock::time_point> capture_stopped;  // when the stop began to stop the capture
    const std::shared_future<void> held = c.capture_answers ? std::shared_future<void>() : capture.future;
    seams.capture_stopping = [&capture_stopped, held] {
      capture_stopped.set_value(Clock::now());
      if (held.valid()) held.wait();
    };
    const auto before_start = Clock::now();
    auto started = session::start_recording(app, *quitting.state, seams);
    ASSERT_TRUE(started) << started.error();
    const auto after_start = Clock::now();
    const std::string id = started->meetingId;
    // The microphone keeps the recording's time: it holds silence up to where its capture ends.
    audio.idle_until_now(false);
    // Said while the model loads (heard once it is there), or said and shown.
    const size_t shown = app->named("transcript").size();
    audio.say(true);
    if (c.lines > 0) {
      ASSERT_TRUE(test::eventually([&] { return app->named("transcript").size() > shown; }));
    }
    std::future<std::optional<std::string>> stopping;
    if (c.stop_under_way) {
      stopping = std::async(std::launch::async, [&] { return session::stop_session(app, *quitting.state); });
      ASSERT_TRUE(test::eventually([&] { return !session::recording(*quitting.state); }));
    }

    auto exited = quit_reading(quitting, id, c.bound);
    if (c.model_loads && c.stop_under_way) {
      EXPECT_EQ(exited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
      load.open();
    }
    ASSERT_EQ(exited.wait_for(c.bound + std::chrono::seconds(8)), std::future_status::ready) << "the quit did not end";
    const auto exit_at = Clock::now();
    const Json meeting = exited.get();
    EXPECT_EQ(meeting["status"], "ended");
    EXPECT_EQ(meeting["entries"].size(), c.lines);
    EXPECT_EQ(meeting["endedAt"], started->startedAt + recorded_length(id));
    auto ms = [](Clock::duration span) { return std::chrono::duration_cast<std::chrono::milliseconds>(span).count(); };
    const auto stopped_at = capture_stopped.get_future().get();
    const auto mic = static_cast<int64_t>(track_length(id, "mic"));
    EXPECT_GE(mic, ms(stopped_at - after_start) - 2);
    if (c.capture_answers)
      EXPECT_LE(mic, ms(stopped_at - before_start) + 500) << "the track runs on past where its capture ended";
    else
      EXPECT_LE(mic, ms(exit_at - before_start));
    auto mark = session::unrefined_mark(id);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->attempts, 0u);
    EXPECT_TRUE(mark->tail);

    // What held the stop up lets go: the stop ends, and stores nothing over what the quit stored.
    load.open();
    capture.open();
    if (c.stop_under_way) {
      EXPECT_EQ(stopping.get(), id);
    }
    EXPECT_TRUE(quitting.state->stops.wait(std::chrono::seconds(10)));
    EXPECT_EQ(store::get_meeting(id).value().value_or(Json()), meeting);
  }
}

// A disk that stopped answering, for the writes of one file: holds the advisory lock that each write
// of it takes on its temporary file, as a write waiting on such a disk would.
struct HeldWrite {
  int fd;
  explicit HeldWrite(const std::filesystem::path& target)
      : fd(::open(store::temporary_path(target).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  void let_go() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~HeldWrite() { let_go(); }
};

// A quit whose stop is caught in the mark's write, which holds the meeting and the marks while it
// waits, ends the program within its bound all the same, and so do the steps once the shell's loop
// has ended. The meeting stays as far as it got: its lines, its tracks whole, "live" and without a mark
// (the next start takes it up as a recording cut off). Once the disk answers, the stop stores it as a
// quit does.
TEST_F(Setup, AQuitEndsWithinItsBoundWhenTheMarksWriteNeverEnds) {
  Shell quitting{app, std::make_shared<AppState>()};
  test::FakeAudioLayer audio;
  const auto started = record_a_line(app, *quitting.state, audio);
  ASSERT_TRUE(started);
  const std::string id = started->meetingId;

  std::future<void> after_loop, after_other_loop;  // wait for the disk, which lets go first
  const auto mark_path = store::data_dir() / "audio" / (id + ".unrefined");
  HeldWrite disk(mark_path);
  const auto bound = std::chrono::seconds(2);
  auto exited = quit_reading(quitting, id, bound);
  ASSERT_EQ(exited.wait_for(bound + std::chrono::seconds(8)), std::future_status::ready) << "the quit did not end";
  after_loop = std::async(std::launch::async, [&] { end_after_loop(quitting); });
  ASSERT_EQ(after_loop.wait_for(AFTER_LOOP_WAITS + std::chrono::seconds(2)), std::future_status::ready)
      << "the steps after the loop did not end";
  // A loop that no quit ended (the windows closed by an automation session) takes its steps within
  // a bound of their own.
  Shell no_quit{app, std::make_shared<AppState>()};
  after_other_loop = std::async(std::launch::async, [&] { end_after_loop(no_quit); });
  ASSERT_EQ(after_other_loop.wait_for(AFTER_LOOP_WAITS + std::chrono::seconds(2)), std::future_status::ready)
      << "the steps after a loop that no quit ended did not end";
  const Json meeting = exited.get();
  EXPECT_EQ(meeting["status"], "live");
  EXPECT_EQ(meeting["entries"].size(), 1u);
  EXPECT_FALSE(files::exists(mark_path));
  recorded_length(id);

  disk.let_go();
  EXPECT_TRUE(quitting.state->stops.wait(std::chrono::seconds(10)));
  const Json stored = store::get_meeting(id).value().value_or(Json());
  EXPECT_EQ(stored["status"], "ended");
  EXPECT_EQ(stored["endedAt"], started->startedAt + recorded_length(id));
  ASSERT_TRUE(session::unrefined_mark(id));
  EXPECT_TRUE(session::unrefined_mark(id)->tail);
  EXPECT_TRUE(session::end_after_meeting_work(std::chrono::seconds(10)));
}

// A quit whose stop is still in the write that stores its meeting "ended" when the quit stops waiting
// for the stop (a disk slow to sync) waits for that write in what is left of its bound: when the
// process ends, the meeting is "ended" and marked, not left "live" for the next start to take up.
TEST_F(Setup, AQuitWaitsWithinItsBoundForAStopThatIsStoringItsMeeting) {
  Shell quitting{app, std::make_shared<AppState>()};
  test::FakeAudioLayer audio;
  const auto started = record_a_line(app, *quitting.state, audio);
  ASSERT_TRUE(started);
  const std::string id = started->meetingId;

  HeldWrite disk(store::meeting_path(id).value());
  const auto bound = QUIT_WAITS_FOR_STOPS;
  const auto quit_at = std::chrono::steady_clock::now();
  auto exited = quit_reading(quitting, id, bound);
  // The write lets go with a second and a half of the bound left, long after the quit stopped waiting
  // for the stop itself.
  EXPECT_EQ(exited.wait_until(quit_at + bound - std::chrono::milliseconds(1500)), std::future_status::timeout)
      << "the quit ended while its stop was storing the meeting";
  disk.let_go();
  ASSERT_EQ(exited.wait_for(bound + std::chrono::seconds(8)), std::future_status::ready) << "the quit did not end";
  const Json meeting = exited.get();
  EXPECT_EQ(meeting["status"], "ended");
  EXPECT_EQ(meeting["entries"].size(), 1u);
  EXPECT_EQ(meeting["endedAt"], started->startedAt + recorded_length(id));
  ASSERT_TRUE(session::unrefined_mark(id));
  EXPECT_TRUE(session::unrefined_mark(id)->tail);
  EXPECT_TRUE(quitting.state->stops.wait(std::chrono::seconds(10)));
}

// The shell's loop may never take up the exit (a command of the windows on it, caught in a write that
// never ends): the process is ended all the same at the deadline, with the code asked for.
TEST_F(Setup, AnExitTheLoopNeverTakesUpEndsTheProcessAtItsDeadline) {
  std::atomic<int> asked = -1;
  std::promise<int> ended;
  const auto deadline = std::chrono::milliseconds(300);
  auto exit = exit_at_the_latest([&](int code) { asked = code; }, deadline, [&](int code) { ended.set_value(code); });
  const auto at = std::chrono::steady_clock::now();
  exit(0);
  EXPECT_EQ(asked, 0);
  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - at, deadline);
  EXPECT_EQ(end.get(), 0);
}

// A quit while the work after meetings runs (the refine after a stop, or the start-up's refines with
// one running and one waiting its turn) ends the program without counting that work against any
// meeting, and begins nothing more: the next start does all of it.
TEST_F(Setup, AQuitDuringTheWorkAfterMeetingsCountsNothingAgainstThem) {
  auto meeting = [](std::string_view id, uint64_t started) {
    ASSERT_TRUE(store::save_meeting({{"id", id}, {"status", "ended"}, {"startedAt", started}, {"title", "t"},
                                     {"entries", {{{"id", "1"}, {"speaker", "ฉัน"}, {"text", "สวัสดี"}, {"t", 0}}}}}));
    for (auto track : {"mic", "others"}) {
      auto path = store::audio_path(id, track, false);
      ASSERT_TRUE(files::create_directories(path.parent_path()));
      ASSERT_TRUE(files::write(path, transcribe::wav_header(3200) + std::string(3200, '\x10')));
    }
    session::mark_unrefined(id);
  };
  struct Case {
    const char* name;
    std::vector<std::string> meetings;  // newest first
    bool at_start_up;                   // else the refine after a stop
  } cases[] = {
      {"the refine after a stop", {"stopped"}, false},
      {"the start-up's refines, one waiting", {"newer", "older"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clear_data_dir();
    Shell quitting{app, std::make_shared<AppState>(), shell.runtime};
    Gate gate;
    std::atomic<int> refines = 0;
    parts.refine = [&](std::string_view, std::string_view, const std::function<void(float)>& progress) -> Result<bool> {
      ++refines;
      progress(0.5f);
      gate.future.wait();
      return true;
    };
    for (size_t i = 0; i < c.meetings.size(); ++i) meeting(c.meetings[i], 2000000 - i);
    if (c.at_start_up) {
      ASSERT_TRUE(setup(quitting, std::nullopt, true, parts));
    } else {
      session::SessionSeams seams;
      seams.refine = parts.refine;
      session::hand_over(app, c.meetings[0], seams);
    }
    ASSERT_TRUE(test::eventually([&] { return refines == 1; }));
    ASSERT_EQ(session::unrefined_mark(c.meetings[0])->attempts, 1u);

    std::promise<std::vector<unsigned>> at_exit;
    quit(quitting, [&](int code) {
      EXPECT_EQ(code, 0);
      std::vector<unsigned> attempts;
      for (const auto& id : c.meetings) attempts.push_back(session::unrefined_mark(id).value_or(session::UnrefinedMark{9}).attempts);
      at_exit.set_value(attempts);
    });
    auto exited = at_exit.get_future();
    ASSERT_EQ(exited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(exited.get(), std::vector<unsigned>(c.meetings.size(), 0u));

    // The refine under way ends after all (as it may before the process is gone); nothing else begins.
    gate.open();
    ASSERT_TRUE(session::after_meeting_idle(std::chrono::seconds(20)));
    EXPECT_EQ(refines, 1);
    if (c.meetings.size() > 1) {
      EXPECT_EQ(session::unrefined_mark(c.meetings[1])->attempts, 0u);
    }
    session::test_hooks::forget_ending();
  }
}

TEST_F(Setup, UnfinishedMeetingsAreSealedEndedAndRefinedNewestFirstBeforeTheSweep) {
  // A track as a killed recorder leaves it: a header last refreshed at `refreshed` bytes, then
  // `bytes` of samples, plus one byte of a sample cut in half.
  auto track = [](std::string_view id, std::string_view name, bool final, uint32_t refreshed, uint32_t bytes) {
    auto path = store::audio_path(id, name, final);
    ASSERT_TRUE(files::create_directories(path.parent_path()));
    ASSERT_TRUE(files::write(path, transcribe::wav_header(refreshed) + std::string(bytes, '\x10') + "\x10"));
  };
  auto meeting = [](std::string_view id, std::string_view status, uint64_t started) {
    Json document = {{"id", id}, {"status", status}, {"startedAt", started}, {"title", "t"},
                     {"entries", {{{"id", "1"}, {"speaker", "ฉัน"}, {"text", "สวัสดี"}, {"t", 0}}}}};
    if (status != "live") document["endedAt"] = started + 60000;
    ASSERT_TRUE(store::save_meeting(document));
  };
  // Killed mid-recording: still "live", the microphone track 3.5 s long, the speaker's 2 s.
  meeting("crashed", "live", 1000000);
  track("crashed", "mic", false, 32000, 112000);
  track("crashed", "others", false, 0, 64000);
  // Ended by a quit or a signal before its refine: its temporary tracks are still there.
  meeting("quit", "ended", 3000000);
  track("quit", "mic", false, 32000, 32000);
  track("quit", "others", false, 32000, 32000);
  // The same with kept tracks (keepAudio on): only its mark tells.
  meeting("kept", "ended", 2000000);
  track("kept", "mic", true, 3200, 3200);
  track("kept", "others", true, 3200, 3200);
  session::mark_unrefined("kept");
  // Refined long ago, tracks kept: nothing to do.
  meeting("done", "ended", 500000);
  track("done", "mic", true, 3200, 3200);
  track("done", "others", true, 3200, 3200);
  // Killed with one track only, and tracks and a mark of meetings deleted since: nothing to refine.
  meeting("half", "live", 4000000);
  track("half", "mic", false, 0, 3200);
  track("gone", "mic", false, 0, 3200);
  track("gone", "others", false, 0, 3200);
  session::mark_unrefined("gone");

  struct Seen {
    std::string id;
    Json document;
    size_t mic = 0, others = 0;
    std::vector<std::string> marked;
    std::string refining;  // as the windows would read it meanwhile
  };
  std::mutex lock;
  std::vector<Seen> seen;
  std::atomic<int> running = 0, overlaps = 0;
  parts.refine = [&](std::string_view id, std::string_view, const std::function<void(float)>& progress) -> Result<bool> {
    overlaps += running++ > 0;
    Seen now{std::string(id), store::get_meeting(id).value().value_or(Json())};
    if (auto tracks = store::audio_files(id)) {
      now.mic = transcribe::read_wav(tracks->first).value_or(transcribe::WavAudio{}).samples.size();
      now.others = transcribe::read_wav(tracks->second).value_or(transcribe::WavAudio{}).samples.size();
    }
    now.marked = session::unrefined_meetings();
    now.refining = json::compact(session::to_json(session::get_live(*shell.state))["refining"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress(1.0f);
    {
      std::lock_guard guard(lock);
      seen.push_back(std::move(now));
    }
    --running;
    return true;
  };
  auto dir = store::data_dir() / "audio";
  ASSERT_TRUE(setup(shell, std::nullopt, true, parts));
  // The windows and the background work do not wait for the refines.
  EXPECT_EQ(steps, (Requests{"tray", "task", "vad", "detector", "updates"}));
  ASSERT_TRUE(test::eventually([&] { return app->named("refine-done").size() == 3; }, std::chrono::seconds(20)));
  ASSERT_TRUE(session::after_meeting_idle(std::chrono::seconds(20)));

  std::lock_guard guard(lock);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(seen[0].id, "quit");
  EXPECT_EQ(seen[1].id, "kept");
  EXPECT_EQ(seen[2].id, "crashed");
  // Each refine read whole tracks (the torn half sample left out) of a meeting already ended; a
  // meeting stays marked until its refine is done.
  const Seen& crashed = seen[2];
  EXPECT_EQ(crashed.document["status"], "ended");
  EXPECT_EQ(crashed.document["endedAt"], 1003500);
  EXPECT_EQ(crashed.document["entries"].size(), 1u);
  EXPECT_EQ(crashed.mic, 56000u);
  EXPECT_EQ(crashed.others, 56000u);  // the shorter track ends where the longer ends, in silence
  EXPECT_EQ(crashed.marked, (std::vector<std::string>{"crashed"}));
  EXPECT_EQ(seen[0].document["endedAt"], 3060000);  // an end already stored stays
  EXPECT_EQ(seen[0].mic, 16000u);
  EXPECT_EQ(seen[1].others, 1600u);
  EXPECT_EQ(seen[0].marked, (std::vector<std::string>{"crashed", "kept", "quit"}));
  // The windows can tell every queued meeting from the one being refined, also when they open late,
  // and were told of each as it was queued.
  EXPECT_EQ(seen[0].refining,
            R"([{"id":"quit","progress":0.0},{"id":"kept","progress":null},{"id":"crashed","progress":null}])");
  EXPECT_EQ(seen[2].refining, R"([{"id":"crashed","progress":0.0}])");
  std::vector<std::string> waiting;
  for (const auto& event : app->named("refine-waiting")) waiting.push_back(*event.payload);
  EXPECT_EQ(waiting, (std::vector<std::string>{R"({"id":"quit"})", R"({"id":"kept"})", R"({"id":"crashed"})"}));

  // After the refines the temporary tracks are gone (keepAudio is off); kept ones stay.
  for (std::string_view name : {"crashed-mic.tmp.wav", "crashed-others.tmp.wav", "quit-mic.tmp.wav", "half-mic.tmp.wav",
                                "gone-mic.tmp.wav", "gone-others.tmp.wav"})
    EXPECT_FALSE(files::exists(dir / name)) << name;
  for (std::string_view name : {"kept-mic.wav", "kept-others.wav", "done-mic.wav", "done-others.wav"})
    EXPECT_TRUE(files::exists(dir / name)) << name;
  EXPECT_TRUE(session::unrefined_meetings().empty());
  EXPECT_TRUE(session::refining().empty());
  Json half = store::get_meeting("half").value().value();
  EXPECT_EQ(half["status"], "ended");
  EXPECT_FALSE(half.contains("endedAt"));
  EXPECT_EQ(store::get_meeting("done").value().value()["endedAt"], 560000);
}

}  // namespace
}  // namespace duvuzav::app
