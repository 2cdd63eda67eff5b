// One pass of the meeting detector, the prompt's "not now", and the end of a handed-over recording.
// Everything the pass reaches outside the shared state comes through its seams.
#include <algorithm>
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/windows.h"
#include "recording/detector.h"
#include "speech/model_catalog.h"
#include "store/audio_files.h"
#include "store/meetings.h"

namespace duvuzav::detect {
namespace {

// A browser uses the microphone for many things besides meetings: it must keep it this long first.
constexpr auto kBrowserWait = std::chrono::seconds(6);
// A recording stops once its app has been missing for longer than this.
constexpr auto kGoneWait = std::chrono::seconds(8);
// A handed-over recording is kept when it ran this long and holds this many lines.
constexpr uint64_t kKeepRunMs = 180'000;
constexpr size_t kKeepLines = 5;

bool listed(const std::vector<MicApp>& apps, std::string_view key) {
  return std::ranges::any_of(apps, [&](const MicApp& app) { return app.key == key; });
}

void dismiss(AppState& state, const std::string& key) {
  std::lock_guard guard(state.dismissed_lock);
  state.dismissed.insert(key);
}

// No recording runs: propose the first app that was not declined, or start it.
void propose(AppHandle& app, AppState& state, DetectorMemory& memory, const DetectorSeams& seams,
             const store::Settings& settings, const std::vector<MicApp>& apps) {
  std::optional<MicApp> candidate;
  {
    std::set<std::string, std::less<>> dismissed;
    {
      std::lock_guard guard(state.dismissed_lock);
      dismissed = state.dismissed;
    }
    for (const auto& listed_app : apps)
      if (!dismissed.contains(listed_app.key)) {
        candidate = listed_app;
        break;
      }
  }

  if (candidate && is_browser(candidate->key)) {
    auto now = seams.now();
    if (!memory.browser || memory.browser->key != candidate->key) memory.browser = DetectorMemory::Timing{candidate->key, now};
    if (std::chrono::duration_cast<std::chrono::seconds>(now - memory.browser->since) < kBrowserWait) candidate.reset();
  } else {
    memory.browser.reset();
  }

  std::unique_lock prompt_guard(state.prompt_lock);
  if (!candidate) {
    if (state.prompt) {
      state.prompt.reset();
      // Under the prompt lock, so that a prompt set right after cannot be hidden by this withdrawal.
      hide_live(app);
    }
    return;
  }
  if (state.prompt == candidate) return;
  if (settings.autoStart && seams.model_present(settings)) {
    prompt_guard.unlock();
    if (auto started = seams.start(*candidate); !started) {
      log("[detector] start failed: {}", started.error());
      dismiss(state, candidate->key);
    }
    return;
  }
  state.prompt = candidate;
  prompt_guard.unlock();
  app.emit("meeting-detected", Json(candidate->label));
  show_live(app);
}

// A recording with key `key` runs: hand it over to the extension, or stop it once its app is gone.
void follow(AppState& state, DetectorMemory& memory, const DetectorSeams& seams, const std::vector<MicApp>& apps,
            bool extension, const std::shared_ptr<session::Session>& recording, const std::string& key) {
  memory.browser.reset();
  if (extension && is_browser(key)) {
    std::shared_ptr<session::Session> taken;
    {
      std::lock_guard guard(state.session_lock);
      // Only the recording seen at the start of the pass: one started since is not ours to take.
      if (state.session == recording) {
        taken = std::move(state.session);
        // A stop under way until the hand-off has stored the meeting: a quit meanwhile waits for it.
        state.stops.begin();
      }
    }
    memory.gone.reset();
    if (!taken) return;
    dismiss(state, key);
    seams.hand_off(std::move(taken));
    return;
  }
  if (listed(apps, key)) {
    memory.gone.reset();
    return;
  }
  auto now = seams.now();
  // A timer left by another recording does not count for this one.
  if (!memory.gone || memory.gone->recording.lock() != recording) memory.gone = DetectorMemory::Gone{recording, now};
  if (now - memory.gone->since > kGoneWait) {
    memory.gone.reset();
    seams.stop();
  }
}

}  // namespace

void detector_pass(AppHandle& app, AppState& state, DetectorMemory& memory, const DetectorSeams& seams) {
  auto settings = seams.settings();
  auto apps = seams.meeting_apps(settings.watchBrowsers);

  // A declined app is proposed again once it has let go of the microphone.
  {
    std::lock_guard guard(state.dismissed_lock);
    std::erase_if(state.dismissed, [&](const std::string& key) { return !listed(apps, key); });
  }

  // The extension records browser meetings itself.
  bool extension = seams.extension_recording();
  if (extension) std::erase_if(apps, [](const MicApp& listed_app) { return is_browser(listed_app.key); });

  std::shared_ptr<session::Session> recording;
  std::optional<std::string> key;
  {
    std::lock_guard guard(state.session_lock);
    recording = state.session;
    if (recording) key = seams.recording_key(recording);
  }

  if (!recording) {
    memory.gone.reset();
    propose(app, state, memory, seams, settings, apps);
  } else if (!key) {
    // Started by hand: never stopped or handed over by the detector.
    memory.browser.reset();
  } else {
    follow(state, memory, seams, apps, extension, recording, *key);
  }
}

bool recording_model_present(std::string_view language) {
  auto id = language == "en" && model::english_ready() ? model::ENGLISH_MODEL : model::THAI_MODEL;
  auto file = model::path(id);
  return file && files::exists(*file);
}

void dismiss_prompt(AppHandle& app, AppState& state) {
  {
    std::lock_guard prompt_guard(state.prompt_lock);
    if (auto declined = std::exchange(state.prompt, std::nullopt)) dismiss(state, declined->key);
  }
  hide_live(app);
}

bool keep_handed_over(uint64_t started_at_ms, uint64_t ended_at_ms, size_t lines) {
  uint64_t ran = ended_at_ms >= started_at_ms ? ended_at_ms - started_at_ms : 0;
  return ran >= kKeepRunMs && lines >= kKeepLines;
}

void settle_hand_off(AppHandle& app, const std::string& meeting_id, size_t lines, uint64_t started_at_ms,
                     uint64_t ended_at_ms) {
  store::delete_audio(meeting_id, false);
  if (keep_handed_over(started_at_ms, ended_at_ms, lines)) {
    log("[detector] extension took over; kept {} ({} lines)", meeting_id, lines);
  } else {
    (void)store::delete_meeting(meeting_id);
    store::delete_audio(meeting_id, true);
    log("[detector] extension took over; discarded {} ({} lines)", meeting_id, lines);
  }
  app.emit("live-ended", Json(meeting_id));
}

}  // namespace duvuzav::detect
