// The detector's real actions on real recordings: the automatic start, the automatic stop and the
// hand-over to the browser extension, with the recording on a fake audio layer and a fake decoder and
// the pass on a fake clock and app list.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cloud/sync_soon.h"
#include "recording/detector.h"
#include "recording/session.h"
#include "speech/model_catalog.h"
#include "store/audio_files.h"
#include "store/meetings.h"
#include "store/settings.h"
#include "session_fakes.h"
#include "support/fakes.h"

namespace duvuzav::detect {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr std::string_view ZOOM = "/opt/zoom/zoom";
constexpr std::string_view CHROME = "/opt/google/chrome/chrome";
constexpr std::string_view BROWSER_LABEL = "ประชุมผ่านเบราว์เซอร์";
constexpr std::string_view NO_DEVICES = "ไม่พบไมโครโฟน; ไม่พบลำโพง";

using test::eventually;
using test::FakeAudioLayer;

class DetectorSession : public testing::Test {
 protected:
  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
    cloud::set_sync_wait([](uint64_t) {});
    cloud::set_sync_run([]() -> Result<uint64_t> { return 0; });
    app->add_windows();
    auto model = *model::path(model::THAI_MODEL);
    std::filesystem::create_directories(model.parent_path());
    std::ofstream(model) << "model";
    save_settings([](store::Settings&) {});

    recording.worker = session::Seams::real();
    // The recording's wall clock stands still unless moved on; the worker runs at full speed.
    recording.worker.wall_ms = [this] { return wall_ms.load(); };
    recording.worker.sleep = [](uint64_t) { std::this_thread::sleep_for(1ms); };
    recording.worker.game_in_front = [] { return false; };
    recording.worker.english_ready = [] { return false; };
    recording.worker.fetch_english = [] {};
    recording.worker.open_decoder = [](const std::filesystem::path&, std::string_view,
                                       const std::filesystem::path&) -> Result<session::DecoderPtr> {
      return std::make_unique<test::SameTextDecoder>("we go through the budget");
    };
    recording.audio_host = [this] { return std::make_unique<FakeAudioLayer::Host>(audio); };
    recording.refine = [this](std::string_view, std::string_view, const std::function<void(float)>&) -> Result<bool> {
      ++refines;
      return false;
    };

    // The program's seams, but for the sound server and the steady clock.
    seams = system_seams(app, state, [this] { return extension.load(); }, recording);
    seams.meeting_apps = [this](bool include_browsers) {
      std::vector<CapturingProcess> processes;
      for (auto path : capturing) processes.push_back({static_cast<pid_t>(100 + processes.size()), std::string(path)});
      return meeting_apps(processes, 1, include_browsers);
    };
    seams.now = [this] { return now; };
  }
  void TearDown() override {
    session::stop_session(app, *state);
    // A post-meeting thread ends by telling the main window to reload its list (short meetings).
    eventually([&] { return reloads() == app->named("refine-done").size(); });
    cloud::set_sync_run({});
    cloud::set_sync_wait({});
  }

  static void save_settings(const std::function<void(store::Settings&)>& change) {
    store::Settings settings;
    settings.autoStart = true;
    settings.watchBrowsers = true;
    change(settings);
    ASSERT_TRUE(store::save_settings(settings));
  }

  // One pass at `at_ms` with these apps capturing; the detector's lines it wrote on stderr.
  std::string pass(int at_ms, std::vector<std::string_view> apps) {
    now = Clock::time_point{} + 1000h + std::chrono::milliseconds(at_ms);
    capturing = std::move(apps);
    testing::internal::CaptureStderr();
    detector_pass(*app, *state, memory, seams);
    return detector_lines(testing::internal::GetCapturedStderr());
  }
  static std::string detector_lines(const std::string& log) {
    std::string out;
    for (size_t from = 0; from < log.size();) {
      size_t end = std::min(log.find('\n', from), log.size() - 1) + 1;
      if (log.compare(from, 11, "[detector] ") == 0) out += log.substr(from, end - from);
      from = end;
    }
    return out;
  }

  std::shared_ptr<session::Session> running() {
    std::lock_guard guard(state->session_lock);
    return state->session;
  }
  std::set<std::string, std::less<>> dismissed() {
    std::lock_guard guard(state->dismissed_lock);
    return state->dismissed;
  }
  // Events other than the live status and the partial lines, by name.
  Names events() const {
    std::lock_guard guard(app->lock);
    Names out;
    for (const auto& event : app->events)
      if (event.name != "live-status" && event.name != "transcript-partial") out.push_back(event.name);
    return out;
  }
  void forget_events() {
    std::lock_guard guard(app->lock);
    app->events.clear();
    app->requests.clear();
  }
  size_t lines() const { return app->named("transcript").size() - reloads(); }
  size_t reloads() const {
    size_t n = 0;
    for (const auto& event : app->named("transcript")) n += !event.payload;
    return n;
  }
  void say_lines(size_t count) {
    ASSERT_TRUE(eventually([&] {
      auto live = session::get_live(*state);
      return live.recording && live.recording->status.state == session::LISTENING;
    }));
    for (size_t said = lines(); said < count;) {
      audio.say(true);
      ASSERT_TRUE(eventually([&] { return lines() == said + 1; }));
      ++said;
    }
  }
  bool track_exists(const std::string& id, bool final) {
    return std::filesystem::exists(store::audio_path(id, "mic", final)) ||
           std::filesystem::exists(store::audio_path(id, "others", final));
  }

  std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
  AppStatePtr state = std::make_shared<AppState>();
  FakeAudioLayer audio;
  session::SessionSeams recording;
  std::atomic<uint64_t> wall_ms{1'780'000'000'000};
  std::atomic<int> refines{0};
  std::atomic<bool> extension{false};
  DetectorSeams seams;
  DetectorMemory memory;
  Clock::time_point now;
  std::vector<std::string_view> capturing;
};

TEST_F(DetectorSession, TheExtensionTakesOverAnAutoStartedBrowserMeeting) {
  // Kept only after 3 minutes with 5 lines; either way no refine, no main window, no "live-stopping".
  struct Case {
    uint64_t ran_ms;
    size_t lines;
    bool keep_audio;
    bool kept;
  } cases[] = {
      {180'000, 5, true, true},
      {180'000, 4, true, false},
      {179'999, 5, false, false},
  };
  int at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::format("{} ms, {} lines", c.ran_ms, c.lines));
    save_settings([&](store::Settings& settings) { settings.keepAudio = c.keep_audio; });
    extension = false;
    wall_ms += 1'000'000;
    forget_events();

    // The browser is started once it has held the microphone for 6 s.
    EXPECT_EQ(pass(at += 10'000, {}), "");  // the last case's browser lets go of the microphone
    EXPECT_EQ(pass(at += 1'500, {CHROME}), "");
    EXPECT_FALSE(running());
    EXPECT_EQ(pass(at += 6'000, {CHROME}), "");
    auto started = running();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->key(), std::string(CHROME));
    const std::string id = started->id();
    Json document = store::get_meeting(id).value().value();
    EXPECT_EQ(document["platform"], "other");
    EXPECT_EQ(document["app"], BROWSER_LABEL);
    EXPECT_EQ(events(), Names{"live-started"});
    EXPECT_TRUE(std::ranges::contains(app->window_requests(), "show live"));
    started.reset();
    say_lines(c.lines);

    wall_ms += c.ran_ms;
    forget_events();
    extension = true;
    testing::internal::CaptureStderr();
    detector_pass(*app, *state, memory, seams);
    EXPECT_FALSE(running());  // out of the state before the pass ends
    EXPECT_EQ(dismissed(), (std::set<std::string, std::less<>>{std::string(CHROME)}));
    ASSERT_TRUE(eventually([&] { return !app->named("live-ended").empty(); }));
    EXPECT_EQ(detector_lines(testing::internal::GetCapturedStderr()),
              std::format("[detector] extension took over; {} {} ({} lines)\n", c.kept ? "kept" : "discarded", id,
                          c.lines));

    EXPECT_EQ(events(), Names{"live-ended"});
    EXPECT_EQ(*app->named("live-ended")[0].payload, "\"" + id + "\"");
    EXPECT_EQ(app->window_requests(), Names{"hide live"});
    EXPECT_EQ(refines, 0);
    auto kept = store::get_meeting(id).value();
    ASSERT_EQ(kept.has_value(), c.kept);
    if (kept) {
      EXPECT_EQ((*kept)["status"], "ended");
      EXPECT_EQ((*kept)["entries"].size(), c.lines);
      // It ends where its audio ends: 3 s for each line said.
      EXPECT_EQ((*kept)["endedAt"].get<uint64_t>() - (*kept)["startedAt"].get<uint64_t>(), 3000 * c.lines);
    }
    EXPECT_FALSE(track_exists(id, false));
    EXPECT_EQ(track_exists(id, true), c.kept && c.keep_audio);
    EXPECT_TRUE(eventually([&] { return audio.open == 0; }));

    // The browser stays the extension's: nothing is proposed or started while it captures.
    forget_events();
    EXPECT_EQ(pass(at += 10'000, {CHROME}), "");
    EXPECT_FALSE(running());
    EXPECT_FALSE(state->prompt);
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(DetectorSession, AnAutoStartedRecordingStopsOnceAfterMoreThan8sWithoutItsApp) {
  EXPECT_EQ(pass(0, {ZOOM}), "");
  auto started = running();
  ASSERT_TRUE(started);
  const std::string id = started->id();
  started.reset();
  say_lines(1);

  EXPECT_EQ(pass(1'500, {}), "");
  EXPECT_EQ(pass(9'500, {}), "");  // missing for exactly 8 s
  EXPECT_TRUE(running());
  EXPECT_EQ(pass(9'501, {}), "");
  EXPECT_EQ(pass(9'502, {}), "");  // whether or not the stop has taken the recording yet
  ASSERT_TRUE(eventually([&] { return reloads() == 1; }));  // the post-meeting thread is done
  EXPECT_FALSE(running());
  EXPECT_EQ(events(), (Names{"live-started", "transcript", "live-stopping", "refine-waiting", "live-ended",
                             "open-meeting", "refine-progress", "refine-done", "transcript"}));
  EXPECT_EQ(refines, 1);
  EXPECT_EQ(store::get_meeting(id).value().value()["status"], "ended");

  // A recording started by hand afterwards is the detector's to leave alone.
  wall_ms += 60'000;
  ASSERT_TRUE(session::start_recording(app, *state, recording));
  EXPECT_EQ(pass(11'000, {}), "");
  EXPECT_EQ(pass(30'000, {}), "");
  EXPECT_TRUE(running());
  EXPECT_EQ(app->named("live-stopping").size(), 1u);
}

TEST_F(DetectorSession, AnAutomaticStartThatCannotStartIsLoggedAndTheAppDeclined) {
  struct Case {
    bool devices, model;
    std::string log;
    std::optional<std::string> prompt;
    bool dismissed;
  } cases[] = {
      {false, true, std::format("[detector] start failed: {}\n", NO_DEVICES), std::nullopt, true},
      {true, false, "", "Zoom", false},  // without the model file the app is proposed instead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    audio.devices = c.devices;
    if (!c.model) std::filesystem::remove(*model::path(model::THAI_MODEL));
    forget_events();

    EXPECT_EQ(pass(0, {ZOOM}), c.log);
    EXPECT_FALSE(running());
    EXPECT_EQ(state->prompt ? std::optional(state->prompt->label) : std::nullopt, c.prompt);
    EXPECT_EQ(dismissed().contains(ZOOM), c.dismissed);
    EXPECT_TRUE(store::list_meetings().value().empty());
    EXPECT_EQ(audio.open, 0);
    EXPECT_EQ(events(), c.prompt ? Names{"meeting-detected"} : Names{});
    // Declined until it lets go of the microphone; a proposal stays pending without a new event.
    EXPECT_EQ(pass(1'500, {ZOOM}), "");
    EXPECT_EQ(events(), c.prompt ? Names{"meeting-detected"} : Names{});
    EXPECT_EQ(pass(3'000, {}), "");
    EXPECT_TRUE(dismissed().empty());
  }
}

}  // namespace
}  // namespace duvuzav::detect
