// Real services for the recording tests: a skip-or-fail rule for missing ones, child processes, and a
// private PulseAudio server with a layout of the test's choosing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace duvuzav::test {

// DUVUZAV_REQUIRE_SERVICES=1: a missing service fails the test instead of skipping it.
bool services_required();

#define SKIP_WITHOUT_SERVICE(reason)                  \
  do {                                                \
    if (::duvuzav::test::services_required())         \
      FAIL() << "required service missing: " << reason; \
    else                                              \
      GTEST_SKIP() << reason;                         \
  } while (0)

// A child process (argv only, found on PATH), ended with SIGTERM and reaped when the object goes.
class Child {
 public:
  // Empty when the program cannot be started.
  static std::optional<Child> start(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& extra_environment = {});
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&&) = delete;
  ~Child();
  pid_t pid() const { return pid_; }
  bool running() const;
  // Waits for the child to end by itself; its exit status, or -1 on a signal or time-out.
  int wait(int timeout_ms);

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// A PulseAudio server of the test's own, with the given module lines (a native-protocol socket is
// added); PULSE_SERVER points at it for the life of the object.
class PrivatePulse {
 public:
  static std::unique_ptr<PrivatePulse> start(const std::vector<std::string>& script);
  // Laid out as the test services lay theirs out: a 48 kHz stereo null sink "speaker" as the default
  // sink (its monitor is the loopback track) and a 16 kHz mono pipe source "mic" fed through
  // `mic_fifo` as the default source. No other test plays into it or speaks into its microphone.
  static std::unique_ptr<PrivatePulse> start_like_services(const std::filesystem::path& mic_fifo);
  pid_t pid() const { return child_.pid(); }

 private:
  PrivatePulse(std::unique_ptr<TempDir> dir, Child child, const std::string& server);
  std::unique_ptr<TempDir> dir_;
  Child child_;
  ScopedEnv env_;
};

// Ends the record stream of `rate` and `channels` on the server of PULSE_SERVER as the server ends one
// it cannot go on with (it kills it: the client's stream fails). False when there is none to end.
bool kill_record_stream(unsigned rate, unsigned channels);
// On the server of PULSE_SERVER: loads a module (false when the server refuses it), or unloads the
// module that made source `name`, as a device that is plugged in or removed does.
bool load_module(const std::string& name, const std::string& arguments);
bool unload_source(const std::string& name);

// A player of the test's own on the default sink: one stream, connected from its start, that plays
// each sound when asked and nothing in between. A sound is handed to the server beforehand and started
// by one request, so that when it began is known whatever holds the test up: between the request and
// its answer.
class Player {
 public:
  using Clock = std::chrono::steady_clock;
  // Empty when the server cannot be reached.
  static std::unique_ptr<Player> start(unsigned rate, unsigned channels);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  struct Played {
    Clock::time_point asked, answered;  // the sound began in between
  };
  // Plays 16-bit interleaved samples from `when` on; empty when the server refused.
  std::optional<Played> play(std::span<const int16_t> samples, Clock::time_point when);

 private:
  struct Pulse;
  explicit Player(std::unique_ptr<Pulse> pulse);
  std::unique_ptr<Pulse> pulse_;
};

// A sound spoken into a microphone's pipe, as it was made. A test thread woken late writes late, and a
// server held up reads late: the microphone captures a piece when its server reads it from the pipe, seen
// from the test as the last moment the pipe still held it (or its write returned, if later) and the first
// moment it did not.
struct Spoken {
  using Clock = std::chrono::steady_clock;
  static constexpr size_t PIECE = 320;  // 20 ms at 16 kHz
  struct Piece {
    Clock::time_point unread, read;  // captured in between
  };
  std::vector<Piece> pieces;
  size_t length = 0;  // samples
  // When the sound began, as its sample `offset` was captured: the earliest and the latest it can be.
  // The last sample of a piece lies where the piece was read, and those before it back to back (pieces
  // read together lie before the last of them).
  std::pair<Clock::time_point, Clock::time_point> start_as_made(size_t offset) const;
};

// A stretch in which a writer falls behind: it writes nothing from `from` (after the first sample was
// due) for `length`, and then everything that fell due meanwhile at once.
struct Behind {
  std::chrono::milliseconds from, length;
};

// Writes 16 kHz samples into a microphone's pipe as a device delivers them: 20 ms at a time, each
// piece once its time has passed, the first sample being due at `start`, except while the writer is
// `behind`; then watches the pipe until its server has read them (two seconds at most). Empty when a
// write fails.
std::optional<Spoken> speak_paced(int fd, std::span<const int16_t> samples, std::chrono::steady_clock::time_point start,
                                  std::span<const Behind> behind = {});

bool write_all(int fd, const void* data, size_t length);

}  // namespace duvuzav::test
