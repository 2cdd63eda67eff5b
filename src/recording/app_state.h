// The desktop application's shared state: the pending meeting prompt, the running recording, the stops
// under way and the prompts the user declined. One lock for each; when more than one is held they are
// taken in the order session, stops, prompt, dismissed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The stops under way: a stop takes the recording out of `AppState::session` at once and stores it
// afterwards, so a quit that finds no recording waits here for what is still being stored, and can
// hurry it (the program ends: what the live decode has not reached is left to the next start), or, when
// it does not end in time, store its meeting without it.
class StopsUnderWay {
 public:
  using GiveUp = std::function<void(std::chrono::steady_clock::time_point until)>;

  void begin(std::function<void()> hurry = {}, GiveUp give_up = {}) {
    std::lock_guard guard(lock_);
    ++count_;
    if (hurry) hurries_.push_back(std::move(hurry));
    if (give_up) give_ups_.push_back(std::move(give_up));
  }
  void end() {
    {
      std::lock_guard guard(lock_);
      if (--count_ == 0) {
        hurries_.clear();
        give_ups_.clear();
      }
    }
    done_.notify_all();
  }
  // True once none is under way; false when some still is after `bound`.
  bool wait(std::chrono::milliseconds bound) {
    std::unique_lock guard(lock_);
    return done_.wait_for(guard, bound, [this] { return count_ == 0; });
  }
  void hurry() {
    std::vector<std::function<void()>> hurries;
    {
      std::lock_guard guard(lock_);
      hurries = hurries_;
    }
    for (const auto& hurry : hurries) hurry();
  }
  // Each stop still under way stores its meeting as far as it can without waiting for the stop; one
  // that is storing it now is given until `until` to finish.
  void give_up(std::chrono::steady_clock::time_point until) {
    std::vector<GiveUp> give_ups;
    {
      std::lock_guard guard(lock_);
      give_ups = give_ups_;
    }
    for (const auto& give_up : give_ups) give_up(until);
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int count_ = 0;
  std::vector<std::function<void()>> hurries_;
  std::vector<GiveUp> give_ups_;
};

// Opens once; whoever waits returns then (or at its bound).
class Latch {
 public:
  void open() {
    {
      std::lock_guard guard(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool wait(std::chrono::milliseconds bound) {
    std::unique_lock guard(lock_);
    return opened_.wait_for(guard, bound, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct AppState {
  std::mutex prompt_lock;
  std::optional<detect::MicApp> prompt;

  std::mutex session_lock;
  // At most one recording; shared only so that this header need not know the type.
  std::shared_ptr<session::Session> session;
  // Counted while the session lock is held, as the recording leaves `session`.
  StopsUnderWay stops;

  std::mutex dismissed_lock;
  std::set<std::string, std::less<>> dismissed;

  // Set once the program has begun to end (quit, or a signal to end): from then on no recording starts,
  // and a stop leaves the work after the meeting to the next start. Set before the quit's own stop
  // takes the session lock, so a start either sees it or is stopped by that stop.
  std::atomic<bool> quitting{false};
  // Opens once the quit's steps are done (the recording stored, the refines taken back), or given up at
  // its bound.
  Latch quit_done;
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace duvuzav
