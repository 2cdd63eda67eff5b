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

// A player connected to the default sink from its start on that plays what is written to it (16-bit
// samples, interleaved) and nothing in between: pacat reading a named pipe.
class Player {
 public:
  // Empty when pacat cannot be started or does not open its pipe.
  static std::optional<Player> start(const std::filesystem::path& dir, unsigned rate, unsigned channels);
  Player(Player&& other) noexcept : child_(std::move(other.child_)), fd_(other.fd_) { other.fd_ = -1; }
  Player& operator=(Player&&) = delete;
  ~Player();
  // Hands the samples over at once; the player plays them at its own pace.
  bool play(std::span<const int16_t> samples);

 private:
  Player(Child child, int fd) : child_(std::move(child)), fd_(fd) {}
  Child child_;
  int fd_;
};

// Writes 16 kHz samples into a microphone's pipe as a device delivers them: 20 ms at a time, each
// piece once its time has passed, the first sample being due at `start`.
bool speak_paced(int fd, std::span<const int16_t> samples, std::chrono::steady_clock::time_point start);

bool write_all(int fd, const void* data, size_t length);

}  // namespace duvuzav::test
