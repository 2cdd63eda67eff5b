// Which meeting apps capture the microphone: the processes the sound server reports, their
// executables, and the table of known meeting apps and browsers.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <format>
#include <span>

#include "cloud/cli.h"
#include "core/log.h"
#include "platform/capture_clients.h"
#include "recording/detector.h"
#include "recording/game.h"

namespace duvuzav::detect {
namespace {

// An entry in the app tables holds the lookup name, the platform the MicApp carries ("zoom",
// "teams" or "other"), and the label shown to the user.
struct Known {
  std::string_view name;
  std::string_view platform;
  std::string_view label;
};

// By the executable's lower-case file name. The names are the Windows ones; a Linux executable's
// name gets ".exe" for the lookup ("zoom" → "zoom.exe").
constexpr std::array<Known, 15> kMeetingApps = {{
    {"zoom.exe", "zoom", "Zoom"},
    {"cpthost.exe", "zoom", "Zoom"},
    {"zoomworkplace.exe", "zoom", "Zoom"},
    {"teams.exe", "teams", "Microsoft Teams"},
    {"msteams.exe", "teams", "Microsoft Teams"},
    {"ms-teams.exe", "teams", "Microsoft Teams"},
    {"atmgr.exe", "other", "Webex"},
    {"webexhost.exe", "other", "Webex"},
    {"ciscocollabhost.exe", "other", "Webex"},
    {"slack.exe", "other", "Slack huddle"},
    {"discord.exe", "other", "Discord"},
    {"line.exe", "other", "LINE"},
    {"linecall.exe", "other", "LINE"},
    {"lark.exe", "other", "Lark"},
    {"feishu.exe", "other", "Lark"},
}};
// Linux builds whose executables are named otherwise.
constexpr std::array<Known, 1> kMeetingAppsLinux = {{
    {"teams-for-linux.exe", "teams", "Microsoft Teams"},
}};

// Browsers are recognised by file name only. meeting_app reports them only when include_browsers
// is set, and always with the platform "other".
constexpr std::array<std::string_view, 7> kBrowsers = {"arc.exe",    "brave.exe",   "opera.exe",  "chrome.exe",
                                                       "msedge.exe", "firefox.exe", "vivaldi.exe"};
constexpr std::array<std::string_view, 5> kBrowsersLinux = {"firefox-esr.exe", "firefox-bin.exe", "chromium.exe",
                                                            "chromium-browser.exe", "vivaldi-bin.exe"};

// This is the single label given to every browser meeting, whichever browser holds the microphone.
constexpr std::string_view kBrowserLabel = "ประชุมผ่านเบราว์เซอร์";

// Only A to Z are changed. Every other byte, UTF-8 included, passes through untouched, so keys
// built from the same path compare equal byte for byte.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The lower-cased file name as the tables spell it.
std::string table_name(std::string_view lower_path) {
  // The file name starts after the last '\\', '/' or '#'. For "c:\\program files\\zoom\\zoom.exe"
  // this gives "zoom.exe", and for "/usr/bin/zoom" it gives "zoom", which becomes "zoom.exe".
  auto slash = lower_path.find_last_of("\\/#");
  std::string name(slash == std::string_view::npos ? lower_path : lower_path.substr(slash + 1));
  // A name that already ends in ".exe" keeps its suffix unchanged.
  if (!name.ends_with(".exe")) name += ".exe";
  return name;
}

bool browser_name(std::string_view name) {
  return std::ranges::find(kBrowsers, name) != kBrowsers.end() ||
         std::ranges::find(kBrowsersLinux, name) != kBrowsersLinux.end();
}

// The Windows table is searched before the Linux one. The pointer it returns points into a
// constexpr table, so it stays valid for the life of the program.
const Known* known_app(std::string_view name) {
  for (std::span<const Known> table : {std::span<const Known>(kMeetingApps), std::span<const Known>(kMeetingAppsLinux)})
    if (auto found = std::ranges::find(table, name, &Known::name); found != table.end()) return &*found;
  return nullptr;
}

}  // namespace

// A pid whose executable exe_path cannot name is dropped without a word. Only a failed query to
// the sound server is logged, and in that case the list comes back empty.
std::vector<CapturingProcess> capturing_processes() {
  auto pids = platform::capture_clients();
  if (!pids) {
    log("[detect] {}", pids.error().full());
    return {};
  }
  std::vector<CapturingProcess> processes;
  for (pid_t pid : *pids)
    if (auto path = exe_path(pid)) processes.push_back({pid, std::move(*path)});
  return processes;
}

bool is_browser(std::string_view path) { return browser_name(table_name(ascii_lower(path))); }

// The key is the whole lower-cased path, not just the file name. Two copies of the same app
// installed at different paths are therefore two separate apps.
std::optional<MicApp> meeting_app(std::string_view path, bool include_browsers) {
  std::string key = ascii_lower(path);
  std::string name = table_name(key);
  if (const Known* known = known_app(name))
    return MicApp{std::move(key), std::string(known->platform), std::string(known->label)};
  // Meeting apps are looked up before browsers, so a name found in the meeting tables is never
  // labelled as a browser meeting.
  if (include_browsers && browser_name(name)) return MicApp{std::move(key), "other", std::string(kBrowserLabel)};
  return std::nullopt;
}

std::vector<MicApp> meeting_apps(const std::vector<CapturingProcess>& processes, pid_t own_pid,
                                 bool include_browsers) {
  std::vector<MicApp> apps;
  for (const auto& process : processes) {
    // The program's own process is left out before any lookup.
    if (process.pid == own_pid) continue;
    if (auto app = meeting_app(process.path, include_browsers)) apps.push_back(std::move(*app));
  }
  // "zoom" and "teams" are not ordered against each other: both sort by key ahead of every "other"
  // app. For example, "/opt/teams/teams", "/opt/zoom/zoom" and "/a/discord" come out in that
  // order.
  std::ranges::stable_sort(apps, [](const MicApp& a, const MicApp& b) {
    bool a_other = a.platform == "other", b_other = b.platform == "other";
    if (a_other != b_other) return !a_other;
    return a.key < b.key;
  });
  // unique removes only neighbouring repeats. Equal keys give equal platforms, so after the sort
  // they sit side by side, and the first of each run is kept.
  auto repeated = std::ranges::unique(apps, {}, &MicApp::key);
  apps.erase(repeated.begin(), repeated.end());
  return apps;
}

std::vector<MicApp> active_meeting_apps(bool include_browsers) {
  return meeting_apps(capturing_processes(), ::getpid(), include_browsers);
}

std::string detect_report(const std::vector<CapturingProcess>& processes, const std::vector<MicApp>& apps) {
  std::string out;
  for (const auto& process : processes) out += std::format("capturing: pid {} {}\n", process.pid, process.path);
  for (const auto& app : apps) out += std::format("meeting app: {} ({})\n", app.label, app.key);
  return out;
}

void detect_tool(const std::vector<std::string>&) {
  // One look at the sound server for both blocks, so that they agree.
  auto processes = capturing_processes();
  // Browsers are included here whatever the settings say.
  auto apps = meeting_apps(processes, ::getpid(), true);
  std::fputs(detect_report(processes, apps).c_str(), stdout);
  std::fflush(stdout);
  cli::print_detect_line();
}

}  // namespace duvuzav::detect
