// Real services for the recording tests: a skip-or-fail rule for missing ones, child processes, and a
// private PulseAudio server with a layout of the test's choosing.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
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

 private:
  PrivatePulse(std::unique_ptr<TempDir> dir, Child child, const std::string& server);
  std::unique_ptr<TempDir> dir_;
  Child child_;
  ScopedEnv env_;
};

}  // namespace duvuzav::test
