// The meeting detector: which meeting apps (and, if the user allows it, browsers) capture the
// microphone, the prompt or automatic start that follows, the automatic stop once the app has let go
// of the microphone, and the hand-over of a browser meeting to the companion browser extension.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "recording/app_state.h"
#include "store/settings.h"

namespace duvuzav::session {
struct SessionSeams;
}

namespace duvuzav::detect {

// A process that records from a microphone.
struct CapturingProcess {
  pid_t pid = 0;
  std::string path;  // its executable
  bool operator==(const CapturingProcess&) const = default;
};

// Every process that records from a microphone and whose executable can be named. When the sound
// server cannot be asked, "[detect] <reason>" goes to stderr and the list is empty.
std::vector<CapturingProcess> capturing_processes();

// Whether the path's executable is one of the known browsers.
bool is_browser(std::string_view path);
// The meeting app that an executable path belongs to (browsers only when included), keyed by the
// path in ASCII lower case; none for any other program.
std::optional<MicApp> meeting_app(std::string_view path, bool include_browsers);
// The meeting apps among these processes, less the one with `own_pid`: Zoom and Teams first, then the
// others, each group in byte order of the key; each key once.
std::vector<MicApp> meeting_apps(const std::vector<CapturingProcess>& processes, pid_t own_pid,
                                 bool include_browsers);
// The same for the processes that capture now.
std::vector<MicApp> active_meeting_apps(bool include_browsers);

// `--detect`: the capturing processes, the meeting apps (browsers included) and the AI tools found.
void detect_tool(const std::vector<std::string>& args);
// Its first two blocks for these lists.
std::string detect_report(const std::vector<CapturingProcess>& processes, const std::vector<MicApp>& apps);

// --- the detector ---

using Clock = std::chrono::steady_clock;

// What the detector keeps from one pass to the next.
struct DetectorMemory {
  struct Timing {
    std::string key;
    Clock::time_point since;
  };
  std::optional<Timing> browser;  // the browser candidate being timed
  struct Gone {
    std::weak_ptr<session::Session> recording;
    Clock::time_point since;
  };
  std::optional<Gone> gone;  // since when the running recording's app has been missing
};

// The world of a pass.
struct DetectorSeams {
  std::function<store::Settings()> settings;
  std::function<std::vector<MicApp>(bool include_browsers)> meeting_apps;
  std::function<Clock::time_point()> now;
  // Whether the browser extension records a meeting itself right now.
  std::function<bool()> extension_recording;
  // Whether the speech model that a recording would use with these settings is there.
  std::function<bool(const store::Settings&)> model_present;
  // The detected app's key of a running recording (none for a manual start).
  std::function<std::optional<std::string>(const std::shared_ptr<session::Session>&)> recording_key;
  // Starts a recording for the app; the error text on failure.
  std::function<std::expected<void, std::string>(const MicApp&)> start;
  // Stops the running recording, without waiting for it.
  std::function<void()> stop;
  // Ends a recording that the extension took over, without waiting for it; a stop under way in the
  // state (`AppState::stops`) until it ends.
  std::function<void(std::shared_ptr<session::Session>)> hand_off;
};

// One pass of the detector.
void detector_pass(AppHandle& app, AppState& state, DetectorMemory& memory, const DetectorSeams& seams);

// The seams of the running application. `extension_recording` reads the extension's heartbeat.
DetectorSeams system_seams(const AppHandlePtr& app, const AppStatePtr& state, std::function<bool()> extension_recording);
// The same, with the recordings it starts running on these seams.
DetectorSeams system_seams(const AppHandlePtr& app, const AppStatePtr& state, std::function<bool()> extension_recording,
                           const session::SessionSeams& recording);

// Starts the detector thread: a pass every 1.5 s for the life of the process.
void spawn_detector(const AppHandlePtr& app, const AppStatePtr& state, std::function<bool()> extension_recording);

// Whether the model file of a recording started with this interface language exists.
bool recording_model_present(std::string_view language);

// The live window's "not now": the pending prompt's app is not proposed again until it lets go of the
// microphone. Hides the live window in every case.
void dismiss_prompt(AppHandle& app, AppState& state);

// Ends a browser recording that the extension now records itself: no refine, and the meeting is kept
// only when it ran at least 3 minutes and holds at least 5 lines.
void hand_off_to_extension(AppHandle& app, const std::shared_ptr<session::Session>& recording);
// Whether a handed-over recording is worth keeping.
bool keep_handed_over(uint64_t started_at_ms, uint64_t ended_at_ms, size_t lines);
// The part after the recording was finished: audio clean-up, keep or delete, the log line, "live-ended".
void settle_hand_off(AppHandle& app, const std::string& meeting_id, size_t lines, uint64_t started_at_ms,
                     uint64_t ended_at_ms);

}  // namespace duvuzav::detect
