/*
 * Names the executable of a process from /proc and decides whether a full-screen program holds the
 * foreground, so that GPU work can wait while it does. exe_path reads the process's exe link. When
 * the kernel refuses that link for a process of the same user, it recovers the started path from
 * cmdline, checked against comm. judge finds the monitor the foreground window lies on and rules
 * on full screen first, then on the program's name against browser, meeting, office,
 * remote-desktop and similar lists. FrontCache reuses an answer for 2 seconds, or, when
 * DUVUZAV_GAME_TEST is set, answers true for that many seconds. wait_until_gone polls every 3
 * seconds and returns the time it waited.
 */
#include "recording/game.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/tool.h"

namespace duvuzav::detect {

namespace {

// A whole small file of /proc; none when it cannot be read.
std::optional<std::string> read_proc(pid_t pid, const char* name) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while (bytes.size() < 65536 && (got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(got));
  ::close(fd);
  // got is negative only when the last read failed. Stopping at end of file leaves 0, and stopping
  // at the size limit leaves the last positive count.
  if (got < 0) return std::nullopt;
  return bytes;
}

// Whether the process's real user is this process's (as this user namespace sees both).
bool same_user(pid_t pid) {
  auto status = read_proc(pid, "status");
  if (!status) return false;
  // The Uid line lists the real, effective, saved and filesystem ids; from_chars parses only the
  // first, the real one. The leading newline makes the search match only at the start of a line.
  auto at = status->find("\nUid:\t");
  if (at == std::string::npos) return false;
  unsigned long uid = 0;
  auto begin = status->data() + at + 6;
  auto [end, error] = std::from_chars(begin, status->data() + status->size(), uid);
  return error == std::errc() && end != begin && uid == ::getuid();
}

}  // namespace

// comm is the kernel's copy of the program name, cut to 15 characters. A program may rewrite its
// argv into one string, so every prefix of the first argument that ends before a space is also
// tried. For example, "/opt/Foo Bar/foo --type=renderer" with comm "foo" fails whole, fails at
// "/opt/Foo" (the comparison is case-sensitive) and matches at "/opt/Foo Bar/foo".
std::optional<std::string> started_path(std::string_view command_line, std::string_view comm) {
  constexpr size_t COMM_LENGTH = 15;
  std::string_view first = command_line.substr(0, command_line.find('\0'));
  if (!first.starts_with('/') || comm.empty()) return std::nullopt;
  auto fits = [&](std::string_view path) {
    // A path that ends in '/' gives an empty name, which never fits.
    std::string_view name = path.substr(path.rfind('/') + 1);
    return !name.empty() && name.substr(0, COMM_LENGTH) == comm.substr(0, COMM_LENGTH);
  };
  if (fits(first)) return text::sanitize(first);
  for (size_t blank = first.find(' '); blank != std::string_view::npos; blank = first.find(' ', blank + 1))
    if (fits(first.substr(0, blank))) return text::sanitize(first.substr(0, blank));
  return std::nullopt;
}

std::optional<std::string> exe_path(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  // readlink does not add a terminating NUL. It returns the byte count or -1 with errno set.
  ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // The fallback is tried only when the link is refused for lack of permission and the process
  // belongs to this user. Any other failure falls through to the check below and yields none.
  if (length < 0 && (errno == EACCES || errno == EPERM) && same_user(pid)) {
    auto command_line = read_proc(pid, "cmdline");
    auto comm = read_proc(pid, "comm");
    if (!command_line || !comm) return std::nullopt;
    if (comm->ends_with('\n')) comm->pop_back();
    return started_path(*command_line, *comm);
  }
  // A result that fills the whole buffer may be truncated, so it is refused, just like an empty or
  // failed read.
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  // A program replaced on disk while it runs (an update) still has its name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return text::sanitize(target);
}

}  // namespace duvuzav::detect

namespace duvuzav::game {
namespace {

// Programs that are often full screen without being games: browsers, meeting and chat apps, office
// and PDF viewers, remote desktops, the shell and this program, by their Windows executable names.
constexpr std::array<std::string_view, 34> kExcluded = {
    "chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "vivaldi.exe", "arc.exe", "zoom.exe",
    "cpthost.exe", "zoomworkplace.exe", "ms-teams.exe", "teams.exe", "msteams.exe", "ciscocollabhost.exe",
    "webexhost.exe", "atmgr.exe", "slack.exe", "discord.exe", "line.exe", "linecall.exe", "lark.exe",
    "feishu.exe", "powerpnt.exe", "winword.exe", "excel.exe", "onenote.exe", "acrobat.exe", "acrord32.exe",
    "mstsc.exe", "msrdc.exe", "vmconnect.exe", "explorer.exe", "duvuzav.exe", "duvuzav-desktop.exe"};

// The same kinds of programs under the names their Linux executables have, where those differ from
// the Windows names above once ".exe" is added.
constexpr std::array<std::string_view, 14> kExcludedLinux = {
    "firefox-esr.exe", "firefox-bin.exe",     "chromium.exe",       "chromium-browser.exe", "google-chrome.exe",
    "vivaldi-bin.exe", "microsoft-edge.exe",  "teams-for-linux.exe", "soffice.bin.exe",     "evince.exe",
    "okular.exe",      "remmina.exe",         "xfreerdp.exe",       "wlfreerdp.exe"};

// The edges are inclusive: a window exactly the monitor's size covers it, while one pixel short on
// any side does not.
bool covers(const platform::Rect& window, const platform::Rect& monitor) {
  return window.left <= monitor.left && window.top <= monitor.top && window.right >= monitor.right &&
         window.bottom >= monitor.bottom;
}

// Rectangles that only touch or do not meet give 0, and the area is multiplied in 64 bits.
std::int64_t overlap(const platform::Rect& a, const platform::Rect& b) {
  std::int64_t width = std::min(a.right, b.right) - std::max(a.left, b.left);
  std::int64_t height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// This is the squared distance between the nearest edges, 0 when the rectangles overlap or touch.
// Squaring keeps the ordering without a square root. For example, 30 px across and 40 px down
// gives 900 + 1600 = 2500.
std::int64_t gap(const platform::Rect& a, const platform::Rect& b) {
  std::int64_t dx = std::max<std::int64_t>({0, b.left - a.right, a.left - b.right});
  std::int64_t dy = std::max<std::int64_t>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

// The file name of the ASCII-lower-cased path.
std::string file_name(const std::string& path) {
  std::string lower = path;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  size_t slash = lower.find_last_of("/\\");
  return slash == std::string::npos ? lower : lower.substr(slash + 1);
}

// A window without a pid gets no name, so judge reports a full-screen one as "?".
std::optional<std::string> check_with(const std::optional<platform::ForegroundWindow>& window) {
  std::optional<std::string> path;
  if (window && window->pid) path = detect::exe_path(static_cast<pid_t>(*window->pid));
  return judge(window, path);
}

}  // namespace

bool excluded(std::string_view name) {
  // The lists hold Windows names; a Linux executable's name gets ".exe" for the lookup.
  std::string key(name);
  // Adding ".exe" makes a Linux name such as "okular" match "okular.exe", while "zoom.exe" is left
  // as it is.
  if (!key.ends_with(".exe")) key += ".exe";
  return std::ranges::find(kExcluded, key) != kExcluded.end() ||
         std::ranges::find(kExcludedLinux, key) != kExcludedLinux.end();
}

// The monitor with the largest overlap wins, and the first one wins a tie, since only a strictly
// larger overlap replaces it. A window that overlaps no monitor takes the one with the smallest
// gap. An empty list gives none.
std::optional<platform::Rect> nearest_monitor(const platform::Rect& window, const std::vector<platform::Rect>& monitors) {
  const platform::Rect* best = nullptr;
  std::int64_t best_overlap = 0;
  for (const auto& monitor : monitors) {
    std::int64_t area = overlap(window, monitor);
    if (area > best_overlap) best = &monitor, best_overlap = area;
  }
  if (!best) {
    std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
    for (const auto& monitor : monitors) {
      std::int64_t distance = gap(window, monitor);
      if (distance < best_gap) best = &monitor, best_gap = distance;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::string> judge(const std::optional<platform::ForegroundWindow>& window,
                                 const std::optional<std::string>& exe_path) {
  if (!window) return std::nullopt;
  std::optional<std::string> name;
  if (exe_path) name = file_name(*exe_path);

  bool covering = false;
  if (window->rect) {
    if (auto monitor = nearest_monitor(*window->rect, window->monitors)) covering = covers(*window->rect, *monitor);
  }
  // A full-screen window that asks to bypass the compositor has the screen to itself, the way an
  // exclusive full-screen game does: it counts whatever its name.
  if (window->bypass_compositor && (window->fullscreen_state || covering)) return name.value_or("?");

  // Without the window's place or a monitor nothing can be judged.
  if (!window->fullscreen_state && (!window->rect || window->monitors.empty())) return std::nullopt;
  // A window that covers its monitor under a title bar is a maximised window, not a full-screen one.
  bool full_screen = window->fullscreen_state || (covering && !window->title_bar);
  // A maximised window with a title bar, or a window that covers no monitor and reports no
  // full-screen state, is not a game.
  if (!full_screen) return std::nullopt;
  // An unnamed full-screen program cannot be matched against the exclusion lists, so it counts, as
  // "?".
  if (!name) return "?";
  if (excluded(*name)) return std::nullopt;
  return name;
}

std::optional<std::string> check() { return check_with(platform::foreground_window()); }

FrontCache::FrontCache(std::function<bool()> check, std::function<Clock::time_point()> now,
                       std::optional<std::uint64_t> test_seconds)
    : check_(std::move(check)), now_(std::move(now)), test_seconds_(test_seconds) {}

bool FrontCache::ask() {
  if (test_seconds_) {
    // In test mode the clock starts at the first ask, not at construction, and neither the cache
    // nor the check is used. With 10 seconds, an ask at 9.9 s truncates to 9 and answers true,
    // while one at 10 s answers false.
    std::call_once(test_start_once_, [this] { test_start_ = now_(); });
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now_() - test_start_).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)) < *test_seconds_;
  }
  std::lock_guard guard(lock_);
  Clock::time_point now = now_();
  // The lock is held through check_, so asks that arrive together wait for a single check instead
  // of each making their own.
  if (last_ && now - last_->first < std::chrono::seconds(2)) return last_->second;
  bool found = check_();
  // The stored time is read after the check, so the 2 seconds count from the end of a slow check.
  last_ = std::pair(now_(), found);
  return found;
}

bool in_front() {
  // The cache is a function-local static, built once on the first call, which is also the only
  // time DUVUZAV_GAME_TEST is read.
  static FrontCache cache([] { return check().has_value(); }, [] { return FrontCache::Clock::now(); },
                          [] () -> std::optional<std::uint64_t> {
                            const char* value = std::getenv("DUVUZAV_GAME_TEST");
                            if (!value) return std::nullopt;
                            return tool::parse_unsigned(value);
                          }());
  return cache.ask();
}

std::chrono::steady_clock::duration wait_until_gone_with(const std::function<bool()>& in_front,
                                                         const std::function<void(std::chrono::seconds)>& sleep) {
  auto start = std::chrono::steady_clock::now();
  bool said = false;
  // The check comes before any sleep, so with nothing in front the function returns at once with
  // an elapsed time near zero.
  while (in_front()) {
    // The log line is written once per wait, not once per poll.
    if (!said) log("[game] full-screen game in front: waiting before using the GPU");
    said = true;
    sleep(std::chrono::seconds(3));
  }
  // The elapsed time comes from the steady clock, not from the sleeps, so an injected sleep that
  // returns at once yields a near-zero result.
  return std::chrono::steady_clock::now() - start;
}

std::chrono::steady_clock::duration wait_until_gone() {
  return wait_until_gone_with(in_front, [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace duvuzav::game
