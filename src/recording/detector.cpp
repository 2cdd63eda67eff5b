// The detector thread and the parts of the detector that act on a real recording.
#include "recording/detector.h"

#include <thread>

#include "core/thread.h"
#include "core/windows.h"
#include "recording/live.h"
#include "recording/session.h"

namespace duvuzav::detect {
namespace {

// A pass starts 1.5 s after the previous one has ended, because the thread sleeps first and then
// runs the pass. A slow pass therefore spaces the passes further apart than this.
constexpr auto PASS_EVERY = std::chrono::milliseconds(1500);

}  // namespace

// The short form runs the recordings it starts on session::SessionSeams::real(). The long form
// lets a caller supply other session seams.
DetectorSeams system_seams(const AppHandlePtr& app, const AppStatePtr& state, std::function<bool()> extension_recording) {
  return system_seams(app, state, std::move(extension_recording), session::SessionSeams::real());
}

DetectorSeams system_seams(const AppHandlePtr& app, const AppStatePtr& state, std::function<bool()> extension_recording,
                           const session::SessionSeams& recording) {
  return DetectorSeams{
      .settings = store::get_settings,
      .meeting_apps = active_meeting_apps,
      .now = Clock::now,
      .extension_recording = std::move(extension_recording),
      .model_present = [](const store::Settings& settings) { return recording_model_present(settings.language); },
      .recording_key = [](const std::shared_ptr<session::Session>& recording) { return recording->key(); },
      .start = [app, state, recording](const MicApp& candidate) -> std::expected<void, std::string> {
        // A failed start is reduced to its error text. propose() logs that text and dismisses the
        // app, so the app is not proposed again until it lets go of the microphone.
        auto started = session::start_session(app, *state, candidate, recording);
        if (!started) return std::unexpected(std::move(started.error()));
        return {};
      },
      // On threads of their own: a pass never waits for a recording to finish.
      .stop = [app, state] { spawn("auto-stop", [app, state] { session::stop_session(app, *state); }).detach(); },
      .hand_off =
          [app, state](std::shared_ptr<session::Session> recording) {
            spawn("hand-off", [app, state, recording = std::move(recording)] {
              // Done ends the stop under way when the hand-off thread leaves this scope, whether
              // the hand-off returns or throws. This balances the stops.begin() that follow() made
              // before calling hand_off, so a quit that waits on the stops is not left waiting.
              struct Done {
                StopsUnderWay& stops;
                ~Done() { stops.end(); }
              } done{state->stops};
              hand_off_to_extension(*app, recording);
            }).detach();
          },
  };
}

void spawn_detector(const AppHandlePtr& app, const AppStatePtr& state, std::function<bool()> extension_recording) {
  auto seams = system_seams(app, state, std::move(extension_recording));
  spawn("detector", [app, state, seams = std::move(seams)] {
    // The memory is local to the detector thread, so the timers it holds carry over from pass to
    // pass without being shared with other threads.
    DetectorMemory memory;
    for (;;) {
      std::this_thread::sleep_for(PASS_EVERY);
      detector_pass(*app, *state, memory, seams);
    }
  }).detach();
}

void hand_off_to_extension(AppHandle& app, const std::shared_ptr<session::Session>& recording) {
  hide_live(app);
  // The recording's own clock, the one its start time was taken with.
  uint64_t ended_at = recording->seams().worker.wall_ms();
  auto finished = recording->finish();
  // Both times come from the recording's own clock. For example, a start at 1,000 ms and an end at
  // 181,000 ms give a run of 180,000 ms, just long enough to keep a meeting of five lines.
  settle_hand_off(app, finished.id, finished.lines, recording->started_at(), ended_at);
}

}  // namespace duvuzav::detect
