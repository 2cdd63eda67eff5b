// A recording from start to stored meeting: the meeting document, the capture, the session thread
// that loads the speech model and runs the live worker, and the post-meeting refine.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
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

namespace duvuzav::session {

// A running recording.
class Session {
 public:
  // Creates the meeting document and the capture and starts the session thread.
  static Result<std::shared_ptr<Session>> start(const AppHandlePtr& app, std::string_view platform,
                                                std::string_view label, std::optional<std::string> key);

  // A snapshot for the pages.
  LiveInfo info() const;

  struct Finished {
    std::string id;
    size_t lines = 0;
  };
  // Stops the capture, lets the worker handle what it still holds, and stores the lines with the
  // status "ended". Called once.
  Finished finish();

  const std::string& id() const;
  const std::string& label() const;
  const std::optional<std::string>& key() const;
  uint64_t started_at() const;

  // Implementation detail of `start`; use `start`.
  struct State;
  explicit Session(std::unique_ptr<State> state);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  std::unique_ptr<State> state_;
};

// Starts a recording for the given meeting app (or a manual one without), or returns the running one.
// The error is the text the pages show.
std::expected<LiveInfo, std::string> start_session(const AppHandlePtr& app, AppState& state,
                                                   std::optional<detect::MicApp> prompt);
// Stops and stores the running recording; its meeting id, or none when nothing records.
std::optional<std::string> stop_session(const AppHandlePtr& app, AppState& state);
// True while a recording is held.
bool recording(AppState& state);

// Commands of the two windows.
struct LiveState {
  std::optional<LiveInfo> recording;
  std::optional<std::string> prompt;  // the pending prompt's label
};
OrderedJson to_json(const LiveState& state);
std::expected<LiveInfo, std::string> start_recording(const AppHandlePtr& app, AppState& state);
LiveState get_live(AppState& state);

}  // namespace duvuzav::session
