// A recording from start to stored meeting: the meeting document, the capture, the session thread
// that loads the speech model and runs the live worker, and the stop that hands the meeting to the
// work after it (recording/after_meeting.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"
#include "recording/app_state.h"
#include "recording/audio.h"
#include "recording/live.h"
#include "recording/refining.h"
#include "recording/worker.h"
#include "speech/refine.h"

namespace duvuzav::session {

// What a recording takes from the world: the worker's seams (clocks, pause, game check, speech
// decoder, English model), the audio layer and the refine after the meeting (with the transcription of
// what a crash left past the live lines). `real()` is the program's; tests replace parts so that a
// recording runs at full speed without devices or models.
struct SessionSeams {
  Seams worker;
  audio::HostFactory audio_host;  // empty: the system's audio layer
  std::function<Result<bool>(std::string_view meeting_id, std::string_view ended_lines,
                             const std::function<void(float)>& progress)>
      refine;
  std::function<Result<size_t>(std::string_view meeting_id, refine::TailStarts from,
                               const std::function<void(float)>& progress)>
      tail;
  // Called by a stop just before it stops the capture; empty: nothing. Tests stand in here for a sound
  // server that does not answer.
  std::function<void()> capture_stopping;

  static SessionSeams real();
};

// "{label} {day}/{month} {HH}:{MM}" for a start at `unix_seconds` in a zone `utc_offset` seconds
// east of UTC (day and month without leading zeros).
std::string title(std::string_view label, int64_t unix_seconds, int64_t utc_offset);

// A running recording.
class Session {
 public:
  using Clock = std::chrono::steady_clock;

  // Creates the meeting document and the capture and starts the session thread.
  static Result<std::shared_ptr<Session>> start(const AppHandlePtr& app, std::string_view platform,
                                                std::string_view label, std::optional<std::string> key);
  static Result<std::shared_ptr<Session>> start(const AppHandlePtr& app, std::string_view platform,
                                                std::string_view label, std::optional<std::string> key,
                                                const SessionSeams& seams);

  // A snapshot for the pages.
  LiveInfo info() const;

  // What becomes of a stored recording.
  enum class After {
    refine,      // it has lines: the work after the meeting takes it
    next_start,  // the program ends: what it still needs is left to the next start, marked so
    nothing,     // nothing was said (or, as the program ends, nothing recorded): it leaves nothing behind
  };
  struct Finished {
    std::string id;
    size_t lines = 0;
    After after = After::nothing;
  };
  // Stops the capture, lets the worker handle what it still holds, and stores the lines with the
  // status "ended". While the program ends (`hurry`, or `ending` answers true once the worker is done)
  // the meeting is first marked for the next start, and its `endedAt` is the end of its audio. Called
  // once; the meeting itself is removed by the caller when there is nothing after it.
  Finished finish(const std::function<bool()>& ending = {});
  // The program ends: the stop (under way or to come) decodes nothing more and waits only a few
  // seconds for the decode under way; what the live lines lack stays in the tracks. Any thread.
  void hurry();
  // The program ends and the stop cannot (something it waits for does not answer): the live decode is
  // told to end, the tracks are finished (where the capture ended them, if it did) and the meeting is
  // stored as the stop would have stored it while the program ends, or removed when there is nothing
  // after it. Does nothing once the stop has stored it. A store under way is waited for until `until`
  // and no longer (a disk that stopped answering would hold this too): the meeting then stays as that
  // store leaves it. Any thread; the stop may still be blocked meanwhile.
  void give_up(Clock::time_point until);

  const std::string& id() const;
  const std::string& label() const;
  const std::optional<std::string>& key() const;
  uint64_t started_at() const;
  const SessionSeams& seams() const;

  // Implementation detail of `start`; use `start`.
  struct State;
  explicit Session(std::unique_ptr<State> state);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  // Stores the meeting once (a later call answers what the first stored). None when another call is
  // storing it and does not end by `until`.
  std::optional<Finished> store(bool ending, std::optional<Clock::time_point> until);

  std::unique_ptr<State> state_;
};

// Starts a recording for the given meeting app (or a manual one without), or returns the running one.
// The error is the text the pages show.
std::expected<LiveInfo, std::string> start_session(const AppHandlePtr& app, AppState& state,
                                                   std::optional<detect::MicApp> prompt);
std::expected<LiveInfo, std::string> start_session(const AppHandlePtr& app, AppState& state,
                                                   std::optional<detect::MicApp> prompt, const SessionSeams& seams);
// Stops and stores the running recording and hands it to the work after the meeting (while the
// program ends, leaves that work to the next start); its meeting id, or none when nothing records.
std::optional<std::string> stop_session(const AppHandlePtr& app, AppState& state);
// True while a recording is held.
bool recording(AppState& state);

// Commands of the two windows.
struct LiveState {
  std::optional<LiveInfo> recording;
  std::optional<std::string> prompt;  // the pending prompt's label
  std::vector<Refining> refining;     // meetings whose refine runs or waits
};
OrderedJson to_json(const LiveState& state);
std::expected<LiveInfo, std::string> start_recording(const AppHandlePtr& app, AppState& state);
std::expected<LiveInfo, std::string> start_recording(const AppHandlePtr& app, AppState& state,
                                                     const SessionSeams& seams);
LiveState get_live(AppState& state);

// Hooks for tests of the real program only.
namespace test_hooks {
// From now on every stop of a recording waits for good as it is about to stop the capture ("[test]
// stop held" when it begins), as when the sound server never answers. Read by `SessionSeams::real`.
void hold_stops();
}  // namespace test_hooks

}  // namespace duvuzav::session
