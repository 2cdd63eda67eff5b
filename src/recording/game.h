// Is a full-screen game in front? Speech recognition runs on the GPU, and a recording must not make a
// game stutter: the live worker holds its transcription and the refine pass waits while one is.
// Any full-screen program counts, except known browsers, meeting, office and remote-desktop apps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/screen.h"

namespace duvuzav::detect {

// The full path of the process's executable (invalid UTF-8 replaced); none when it cannot be read.
// A program in a user namespace of its own (the sandbox scripts/dev runs this one in) may not read
// the executable of a process outside it, even one of the same user: for the same user's processes,
// the path the process was started with then stands in (`started_path`).
std::optional<std::string> exe_path(pid_t pid);

// From a process's command line (/proc/<pid>/cmdline) and the name the kernel knows it by (comm, the
// first 15 bytes of its executable's file name): its first argument when that is a full path with
// that file name. A command line the program rewrote as one text ("/opt/app/app --type=x") is cut at
// the blank after which the name fits.
std::optional<std::string> started_path(std::string_view command_line, std::string_view comm);

}  // namespace duvuzav::detect

namespace duvuzav::game {

// The lower-cased executable file name of the full-screen program in front, "?" when its name cannot
// be found, or none when no such program is in front.
std::optional<std::string> check();
// Whether check() found a program; asked of the system at most once every 2 s. With
// DUVUZAV_GAME_TEST=N, true for the first N seconds after the first call and false afterwards.
bool in_front();
// Blocks while in_front() is true (asking again every 3 s); the time waited.
std::chrono::steady_clock::duration wait_until_gone();

// --- the pieces, for tests ---

// check()'s answer for these facts about the window in front and its executable's path.
std::optional<std::string> judge(const std::optional<platform::ForegroundWindow>& window,
                                 const std::optional<std::string>& exe_path);
// Whether a lower-cased executable file name belongs to a program that never counts as a game.
bool excluded(std::string_view name);
// The monitor that a window belongs to: the one it overlaps most, else the closest one.
std::optional<platform::Rect> nearest_monitor(const platform::Rect& window, const std::vector<platform::Rect>& monitors);

// The cache behind in_front(), with its clock and check given.
class FrontCache {
 public:
  using Clock = std::chrono::steady_clock;
  FrontCache(std::function<bool()> check, std::function<Clock::time_point()> now,
             std::optional<std::uint64_t> test_seconds);
  bool ask();

 private:
  std::function<bool()> check_;
  std::function<Clock::time_point()> now_;
  std::optional<std::uint64_t> test_seconds_;
  std::once_flag test_start_once_;
  Clock::time_point test_start_;
  std::mutex lock_;
  std::optional<std::pair<Clock::time_point, bool>> last_;
};

// wait_until_gone() with its question and its sleep given.
std::chrono::steady_clock::duration wait_until_gone_with(const std::function<bool()>& in_front,
                                                         const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace duvuzav::game
