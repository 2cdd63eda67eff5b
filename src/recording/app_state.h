// The desktop application's shared state: the pending meeting prompt, the running recording and the
// prompts the user declined. One lock for each; when more than one is held they are taken in the
// order session, prompt, dismissed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace duvuzav {

namespace detect {

// A meeting app that captures the microphone.
struct MicApp {
  std::string key;       // the executable's full path, ASCII lower-cased
  std::string platform;  // "zoom", "teams" or "other"
  std::string label;     // display name
  bool operator==(const MicApp&) const = default;
};

}  // namespace detect

namespace session {
class Session;
}

struct AppState {
  std::mutex prompt_lock;
  std::optional<detect::MicApp> prompt;

  std::mutex session_lock;
  // At most one recording; shared only so that this header need not know the type.
  std::shared_ptr<session::Session> session;

  std::mutex dismissed_lock;
  std::set<std::string, std::less<>> dismissed;

  // Set once the program has begun to end (quit, or a signal to end).
  std::atomic<bool> quitting{false};
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace duvuzav
