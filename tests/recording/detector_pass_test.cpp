// The detector's passes on a fake clock, with the shared state and window requests of the real
// application and the recording's start, stop and hand-over recorded instead of done.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "recording/detector.h"
#include "speech/model_catalog.h"
#include "store/audio_files.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav::detect {
namespace {

using namespace std::chrono_literals;

// Already lower-case, so its key is the path itself.
constexpr std::string_view ZOOM = "/opt/zoom/zoom";
constexpr std::string_view TEAMS = "/opt/Teams/Teams";  // key /opt/teams/teams
constexpr std::string_view CHROME = "/opt/google/chrome/chrome";
constexpr std::string_view FIREFOX = "/usr/lib/firefox-esr/firefox-esr";
// The browser label in JSON quotes, as it appears in an event payload.
constexpr std::string_view BROWSER = "\"ประชุมผ่านเบราว์เซอร์\"";

// A recording as the pass sees it: a pointer it only moves around and a key read through its seam.
struct StandIn {
  // nullopt marks a recording started by hand, which the pass must neither stop nor hand over.
  std::optional<std::string> key;
};
// The aliasing constructor makes a pointer that owns the StandIn but is typed as a Session. The
// pass only stores, moves and compares it, and the seams read the key back through as_stand_in.
std::shared_ptr<session::Session> stand_in(std::optional<std::string> key) {
  auto owner = std::make_shared<StandIn>(StandIn{std::move(key)});
  return std::shared_ptr<session::Session>(owner, reinterpret_cast<session::Session*>(owner.get()));
}
const StandIn& as_stand_in(const std::shared_ptr<session::Session>& recording) {
  return *reinterpret_cast<const StandIn*>(recording.get());
}

// The fake application, the shared state and the memory the pass carries from call to call, a
// settable clock, and the values each seam reports. The actions list records starts, stops and
// hand-offs in place of doing them.
struct World {
  test::RecordingAppHandle app;
  AppState state;
  DetectorMemory memory;
  // Each pass sets now to this point plus its at_ms, so scenario times are absolute offsets from
  // one fixed instant.
  Clock::time_point start = Clock::time_point{} + 1000h;
  Clock::time_point now = start;
  // Paths that seem to capture the microphone during the next pass.
  std::vector<std::string_view> capturing;
  bool extension = false;
  store::Settings settings;
  // What model_present reports; when it is false an automatic start falls back to a prompt.
  bool model = true;
  // When set, the start seam fails with this text before recording an action or a session.
  std::optional<std::string> start_error;
  std::vector<std::string> actions;

  // Creates the windows, so that window requests and visibility such as windows["live"] can be
  // checked.
  World() { app.add_windows(); }

  DetectorSeams seams() {
    return {
        .settings = [this] { return settings; },
        .meeting_apps =
            [this](bool include_browsers) {
              std::vector<CapturingProcess> processes;
              // Pids count up from 100, so none equals 1, the own pid given to meeting_apps, and
              // no process is dropped.
              for (auto path : capturing) processes.push_back({static_cast<pid_t>(100 + processes.size()), std::string(path)});
              return meeting_apps(processes, 1, include_browsers);
            },
        .now = [this] { return now; },
        .extension_recording = [this] { return extension; },
        .model_present = [this](const store::Settings&) { return model; },
        .recording_key = [](const std::shared_ptr<session::Session>& recording) { return as_stand_in(recording).key; },
        .start = [this](const MicApp& candidate) -> std::expected<void, std::string> {
          if (start_error) return std::unexpected(*start_error);
          actions.push_back("start " + candidate.key);
          // Like a real start, a started recording replaces the session and clears any pending
          // prompt; the session lock is taken before the prompt lock and both are held together.
          std::lock_guard session_guard(state.session_lock);
          state.session = stand_in(candidate.key);
          std::lock_guard prompt_guard(state.prompt_lock);
          state.prompt.reset();
          return {};
        },
        // As the real stop: the recording leaves the state at once and its app counts as declined.
        .stop =
            [this] {
              actions.push_back("stop");
              std::shared_ptr<session::Session> taken;
              {
                // The recording is moved out under the session lock, and the dismissed lock is
                // taken only after that one is released.
                std::lock_guard guard(state.session_lock);
                taken = std::move(state.session);
              }
              // A recording without a key, one started by hand, adds nothing to the dismissed set.
              if (taken && as_stand_in(taken).key) {
                std::lock_guard guard(state.dismissed_lock);
                state.dismissed.insert(*as_stand_in(taken).key);
              }
            },
        .hand_off = [this](std::shared_ptr<session::Session> recording) {
          actions.push_back("hand-off " + as_stand_in(recording).key.value_or("?"));
          // Until the hand-off has stored the meeting, a quit waits for it as for any stop.
          EXPECT_FALSE(state.stops.wait(std::chrono::milliseconds(0)));
          // Marks the pending stop as done, as the real hand-off would once the meeting is stored.
          state.stops.end();
        },
    };
  }

  // Installs a recording directly, as one already running, without a start action appearing in the
  // output.
  void record(std::optional<std::string> key) {
    std::lock_guard guard(state.session_lock);
    state.session = stand_in(std::move(key));
  }

  // Runs `before` and one pass; what they did, as "start <key>", "stop", "hand-off <key>", events
  // with their payloads, "show live" / "hide live" and stderr lines, joined by "; ".
  std::string pass(const std::function<void()>& before = {}) {
    // Counts taken before the pass so that only what this pass added is reported.
    size_t actions_before = actions.size();
    size_t events_before = app.events.size();
    size_t requests_before = app.window_requests().size();
    // Stderr is captured around both `before` and the pass, so log lines from either appear.
    testing::internal::CaptureStderr();
    if (before) before();
    detector_pass(app, state, memory, seams());
    std::string log = testing::internal::GetCapturedStderr();

    std::vector<std::string> done(actions.begin() + static_cast<std::ptrdiff_t>(actions_before), actions.end());
    for (size_t i = events_before; i < app.events.size(); ++i)
      done.push_back(app.events[i].name + " " + app.events[i].payload.value_or("-"));
    auto requests = app.window_requests();
    for (size_t i = requests_before; i < requests.size(); ++i)
      if (requests[i] == "show live" || requests[i] == "hide live") done.push_back(requests[i]);
    // Splits the log on newlines; a trailing newline leaves no empty item, because `from` then
    // equals the log size and the loop ends.
    for (size_t from = 0; from < log.size();) {
      size_t end = log.find('\n', from);
      if (end == std::string::npos) end = log.size();
      done.push_back("log " + log.substr(from, end - from));
      from = end + 1;
    }
    std::string out;
    // The order is actions, then events, then window requests, then log lines; so a prompt reads
    // "meeting-detected <label>; show live".
    for (const auto& item : done) out += (out.empty() ? "" : "; ") + item;
    return out;
  }
};

// Something done just before a pass: a dismiss or a new recording runs inside the pass's capture,
// while the extension flags are only set.
enum class Before { nothing, dismiss, extension_on, extension_off, new_recording };

struct Pass {
  int at_ms;  // since the scenario began
  std::vector<std::string_view> capturing;
  // An empty string means the pass did nothing visible.
  std::string expect;
  Before before = Before::nothing;
};

struct Scenario {
  std::string name;
  bool auto_start = false;
  bool watch_browsers = true;
  bool model = true;
  std::optional<std::string> start_error;
  std::set<std::string, std::less<>> dismissed;
  // An empty outer optional means no recording; an inner nullopt means a recording started by
  // hand.
  std::optional<std::optional<std::string>> recording;  // a recording at the start, with its key
  std::vector<Pass> passes;
  // At the end:
  std::optional<std::string> prompt;  // the pending prompt's label
  std::set<std::string, std::less<>> dismissed_after;
  bool recording_after = false;
};

// A prompt as one pass reports it: the event with its label payload, then the live window shown.
std::string detected(std::string_view label_json) {
  return "meeting-detected " + std::string(label_json) + "; show live";
}

// teams_key is the lower-cased key of the mixed-case TEAMS path.
const std::string zoom_key(ZOOM), chrome_key(CHROME), teams_key = "/opt/teams/teams";

// Worked timings: a browser seen at 6000 ms after a pass without it is not proposed at 11999 ms
// but is at 12000 ms. A recording whose app is missing from 6000 ms survives at 13000 ms and stops
// at 14001 ms, 8001 ms later. A new recording at 8001 ms restarts the count, so the stop comes at
// 16002 ms and not 16001 ms.
std::vector<Scenario> scenarios() {
  return {
      {.name = "an app is proposed once while it captures and withdrawn when it stops",
       .passes = {{0, {ZOOM}, detected("\"Zoom\"")},
                  {1500, {ZOOM}, ""},
                  {3000, {}, "hide live"},
                  {4500, {}, "hide live", Before::dismiss},  // nothing to decline: the window hides anyway
                  {6000, {ZOOM}, detected("\"Zoom\"")}},
       .prompt = "Zoom"},
      {.name = "another app replaces the prompt",
       .passes = {{0, {ZOOM}, detected("\"Zoom\"")}, {1500, {TEAMS}, detected("\"Microsoft Teams\"")}},
       .prompt = "Microsoft Teams"},
      {.name = "zoom and teams go before other apps",
       .passes = {{0, {"/usr/bin/slack", ZOOM, TEAMS}, detected("\"Microsoft Teams\"")}},
       .prompt = "Microsoft Teams"},
      {.name = "a declined app prompts again only after a pass without it",
       .passes = {{0, {ZOOM}, detected("\"Zoom\"")},
                  {1500, {ZOOM}, "hide live", Before::dismiss},
                  {3000, {ZOOM}, ""},
                  {4500, {}, ""},
                  {6000, {ZOOM}, detected("\"Zoom\"")}},
       .prompt = "Zoom"},
      {.name = "zoom goes before chrome, and chrome follows only after 6 whole seconds",
       .passes = {{0, {CHROME, ZOOM}, detected("\"Zoom\"")},
                  {1500, {CHROME, ZOOM}, "hide live", Before::dismiss},
                  {3000, {CHROME, ZOOM}, ""},
                  {7499, {CHROME, ZOOM}, ""},
                  {7500, {CHROME, ZOOM}, detected(BROWSER)}},
       .prompt = "ประชุมผ่านเบราว์เซอร์",
       .dismissed_after = {zoom_key}},
      {.name = "a browser's wait begins again after a pass without it",
       .passes = {{0, {CHROME}, ""}, {4500, {}, ""}, {6000, {CHROME}, ""}, {11999, {CHROME}, ""},
                  {12000, {CHROME}, detected(BROWSER)}},
       .prompt = "ประชุมผ่านเบราว์เซอร์"},
      {.name = "a browser's wait begins again when another browser takes its place",
       .passes = {{0, {CHROME}, ""}, {3000, {FIREFOX}, ""}, {6000, {FIREFOX}, ""}, {8999, {FIREFOX}, ""},
                  {9000, {FIREFOX}, detected(BROWSER)}},
       .prompt = "ประชุมผ่านเบราว์เซอร์"},
      {.name = "with browsers not watched a browser is never proposed and a declined one is forgotten",
       .watch_browsers = false,
       .dismissed = {chrome_key},
       .passes = {{0, {CHROME}, ""}, {9000, {CHROME}, ""}}},
      {.name = "while the extension records, browsers are left to it",
       .passes = {{0, {CHROME}, ""},
                  {6000, {CHROME}, detected(BROWSER)},
                  {7500, {CHROME}, "hide live", Before::extension_on},
                  {9000, {CHROME, ZOOM}, detected("\"Zoom\"")}},
       .prompt = "Zoom"},
      {.name = "automatic start, then a stop after more than 8 s without the app",
       .auto_start = true,
       .passes = {{0, {ZOOM}, "start " + zoom_key},
                  {1500, {ZOOM}, ""},
                  {3000, {}, ""},
                  {11000, {}, ""},  // missing for exactly 8 s
                  {11001, {}, "stop"},
                  {12500, {ZOOM}, ""}},  // stopped: declined until it lets go
       .dismissed_after = {zoom_key}},
      {.name = "the app's return resets the missing time",
       .recording = zoom_key,
       .passes = {{0, {}, ""}, {5000, {ZOOM}, ""}, {6000, {}, ""}, {13000, {}, ""}, {14001, {}, "stop"}},
       .dismissed_after = {zoom_key}},
      {.name = "a new recording starts with a fresh missing time",
       .recording = zoom_key,
       .passes = {{0, {}, ""}, {8001, {}, "", Before::new_recording}, {16001, {}, ""}, {16002, {}, "stop"}},
       .dismissed_after = {zoom_key}},
      {.name = "automatic start without the model proposes instead",
       .auto_start = true,
       .model = false,
       .passes = {{0, {ZOOM}, detected("\"Zoom\"")}},
       .prompt = "Zoom"},
      {.name = "a failed automatic start is logged and the app declined until it lets go",
       .auto_start = true,
       .start_error = "ไม่พบไมโครโฟน",
       .passes = {{0, {ZOOM}, "log [detector] start failed: ไม่พบไมโครโฟน"},
                  {1500, {ZOOM}, ""},
                  {3000, {}, ""},
                  {4500, {ZOOM}, "log [detector] start failed: ไม่พบไมโครโฟน"}},
       .dismissed_after = {zoom_key}},
      {.name = "a recording started by hand is never stopped or handed over",
       .recording = std::make_optional(std::optional<std::string>{}),
       .passes = {{0, {CHROME, ZOOM}, "", Before::extension_on}, {9000, {}, ""}, {18000, {}, ""}},
       .recording_after = true},
      {.name = "the extension takes a browser recording over",
       .recording = chrome_key,
       .passes = {{0, {CHROME}, ""}, {1500, {CHROME}, "hand-off " + chrome_key, Before::extension_on},
                  {3000, {CHROME}, ""}, {9000, {CHROME}, "", Before::extension_off}},
       .dismissed_after = {chrome_key}},
      {.name = "the extension does not take a meeting app's recording",
       .recording = zoom_key,
       .passes = {{0, {ZOOM, CHROME}, "", Before::extension_on}, {9000, {ZOOM, CHROME}, ""}},
       .recording_after = true},
      {.name = "a browser recording gone from the microphone stops like any other",
       .recording = chrome_key,
       .passes = {{0, {}, ""}, {8001, {}, "stop"}},
       .dismissed_after = {chrome_key}},
  };
}

TEST(DetectorPass, Scenarios) {
  // Each scenario gets a fresh World, and its passes run in order, each with the clock set to its
  // own absolute time.
  for (const auto& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    World world;
    world.settings.autoStart = scenario.auto_start;
    world.settings.watchBrowsers = scenario.watch_browsers;
    world.model = scenario.model;
    world.start_error = scenario.start_error;
    world.state.dismissed = scenario.dismissed;
    if (scenario.recording) world.record(*scenario.recording);
    for (const auto& step : scenario.passes) {
      world.now = world.start + std::chrono::milliseconds(step.at_ms);
      world.capturing = step.capturing;
      std::function<void()> before;
      switch (step.before) {
        case Before::nothing: break;
        // The dismiss runs inside the pass's capture, so the "hide live" it requests is counted in
        // that pass's output.
        case Before::dismiss: before = [&] { dismiss_prompt(world.app, world.state); }; break;
        // The extension flags change only what the seam reports; setting them produces no output
        // of their own.
        case Before::extension_on: world.extension = true; break;
        case Before::extension_off: world.extension = false; break;
        // Replaces the session with a fresh Zoom recording just before the pass reads it.
        case Before::new_recording: before = [&] { world.record(zoom_key); }; break;
      }
      EXPECT_EQ(world.pass(before), step.expect) << "pass at " << step.at_ms << " ms";
    }
    // Compares only the pending prompt's label, or its absence.
    EXPECT_EQ(world.state.prompt ? std::optional(world.state.prompt->label) : std::nullopt, scenario.prompt);
    EXPECT_EQ(world.state.dismissed, scenario.dismissed_after);
    EXPECT_EQ(world.state.session != nullptr, scenario.recording_after);
  }
}

TEST(DetectorPass, ADeclinedPromptMovesToTheDismissedKeysAndTheWindowHides) {
  World world;
  world.settings.autoStart = false;
  world.capturing = {TEAMS};
  world.pass();
  // The mixed-case Teams path gives the lower-cased key, the "teams" kind and its display label.
  ASSERT_EQ(world.state.prompt, (MicApp{teams_key, "teams", "Microsoft Teams"}));
  dismiss_prompt(world.app, world.state);
  EXPECT_FALSE(world.state.prompt);
  EXPECT_EQ(world.state.dismissed, (std::set<std::string, std::less<>>{teams_key}));
  // The hide shows up both as the last window request and as the window's visibility.
  EXPECT_EQ(world.app.window_requests().back(), "hide live");
  EXPECT_FALSE(world.app.windows["live"].visible);
}

// With the extension on and only chrome capturing, the chrome recording would be handed over, but
// the recording_key seam swaps in a Zoom recording mid-pass.
TEST(DetectorPass, AHandOverTakesOnlyTheRecordingSeenAtTheStartOfThePass) {
  // Another recording replaces the browser one while the pass reads its key.
  World world;
  world.extension = true;
  world.capturing = {CHROME};
  world.record(chrome_key);
  auto seams = world.seams();
  auto replacement = stand_in(zoom_key);
  // Runs inside the pass, so the assignment takes no lock of its own.
  seams.recording_key = [&](const std::shared_ptr<session::Session>& recording) {
    world.state.session = replacement;  // the session lock is held by the pass
    return as_stand_in(recording).key;
  };
  detector_pass(world.app, world.state, world.memory, seams);
  // The pass leaves the replacement in place and starts, stops, hands off and dismisses nothing.
  EXPECT_EQ(world.state.session, replacement);
  EXPECT_TRUE(world.actions.empty());
  EXPECT_TRUE(world.state.dismissed.empty());
}

// From the rows: the Thai model serves "th" and "en"; the English model serves only "en"; "auto"
// with only the English model counts as absent.
TEST(DetectorModel, TheModelARecordingWouldUse) {
  auto thai = model::path(model::THAI_MODEL).value();
  auto english = model::path(model::ENGLISH_MODEL).value();
  struct Case {
    bool thai, english;
    std::string language;
    bool present;
  } cases[] = {
      {false, false, "th", false}, {true, false, "th", true},   {true, false, "en", true},
      {false, true, "en", true},   {false, true, "auto", false}, {false, true, "th", false},
  };
  for (const auto& row : cases) {
    // Cleared before each row so that no model file carries over from the previous one.
    test::clear_data_dir();
    std::filesystem::create_directories(thai.parent_path());
    if (row.thai) std::ofstream(thai) << "x";
    if (row.english) std::ofstream(english) << "x";
    EXPECT_EQ(recording_model_present(row.language), row.present)
        << "thai " << row.thai << " english " << row.english << " language " << row.language;
  }
  test::clear_data_dir();
}

// Times are in thousandths of a second: 1'180'000 - 1'000'000 = 180000 is exactly three minutes
// and is kept with 5 lines. One less millisecond, or 4 lines, or an end before the start is not
// kept.
TEST(DetectorHandOff, KeptOnlyAfterThreeMinutesWithFiveLines) {
  struct Case {
    uint64_t started, ended;
    size_t lines;
    bool kept;
  } cases[] = {
      {1'000'000, 1'180'000, 5, true},   {1'000'000, 1'179'999, 50, false}, {1'000'000, 1'180'000, 4, false},
      {1'000'000, 5'000'000, 0, false},  {1'000'000, 990'000, 10, false},  // the clock went back
  };
  for (const auto& row : cases)
    EXPECT_EQ(keep_handed_over(row.started, row.ended, row.lines), row.kept)
        << row.started << " to " << row.ended << " with " << row.lines << " lines";
}

TEST(DetectorHandOff, SettlingKeepsOrDeletesTheMeetingAndEndsTheLiveView) {
  auto make_meeting = [](const std::string& id) {
    // Saves an ended meeting and writes four audio files: temporary and final tracks for both mic
    // and others.
    ASSERT_TRUE(store::save_meeting(Json{{"id", id}, {"status", "ended"}, {"entries", Json::array()}}));
    for (bool final : {false, true})
      for (auto track : {"mic", "others"}) {
        auto file = store::audio_path(id, track, final);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "RIFF";
      }
  };
  test::clear_data_dir();
  for (bool keep : {true, false}) {
    std::string id = keep ? "desktop-kept" : "desktop-gone";
    make_meeting(id);
    test::RecordingAppHandle app;
    testing::internal::CaptureStderr();
    // Exactly three minutes apart, so only the line count, 5 or 4, decides whether the meeting is
    // kept.
    settle_hand_off(app, id, keep ? 5 : 4, 1'000'000, 1'180'000);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(log, std::format("[detector] extension took over; {} {} ({} lines)\n", keep ? "kept" : "discarded", id,
                               keep ? 5 : 4));
    // The outer value is the read succeeding; the inner presence is whether the meeting still
    // exists.
    EXPECT_EQ(store::get_meeting(id).value().has_value(), keep);
    // Temporary tracks are removed whether the meeting is kept or discarded; final tracks survive
    // only when it is kept.
    EXPECT_FALSE(files::exists(store::audio_path(id, "mic", false)));  // temporary tracks go either way
    EXPECT_FALSE(files::exists(store::audio_path(id, "others", false)));
    EXPECT_EQ(files::exists(store::audio_path(id, "mic", true)), keep);
    EXPECT_EQ(files::exists(store::audio_path(id, "others", true)), keep);
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].name, "live-ended");
    // An empty window name: the event is not aimed at a single window, and it carries the meeting
    // id as a JSON string.
    EXPECT_EQ(app.events[0].window, "");
    EXPECT_EQ(app.events[0].payload, "\"" + id + "\"");
    EXPECT_TRUE(app.named("live-stopping").empty());
  }
  test::clear_data_dir();
}

}  // namespace
}  // namespace duvuzav::detect
