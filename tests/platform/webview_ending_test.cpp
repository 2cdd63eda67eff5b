// The windows' web processes are the program's to end: a request to end sent to the whole process
// group (Ctrl+C, a closing terminal, a logout) leaves them running and answering while the program
// ends in order, and the shell's run returns only once they are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>

#include "display.h"
#include "platform/end_request.h"
#include "platform/webview.h"

namespace duvuzav::platform {
namespace {

WebviewPtr open_windows() {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  Webview::Options options;
  options.assets = {{"/index.html", "<!doctype html><title>main</title>"}, {"/live.html", "<!doctype html>"}};
  auto created = Webview::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "no shell: %s\n", created.error().full().c_str());
    return nullptr;
  }
  return *created;
}

// Whether a script called into the window's page answers, as the native side's calls must.
bool answers(const WebviewPtr& shell, std::string_view label) {
  std::optional<CommandAnswer> answer;
  shell->run_script(label, "return document.title;", [&](CommandAnswer given) { answer = std::move(given); });
  // Generous: a page loads slowly on a busy machine, and only a failure waits this long.
  if (!pump_until([&] { return answer.has_value(); }, 60)) return false;
  if (!*answer) std::fprintf(stderr, "the %s page failed: %s\n", std::string(label).c_str(), answer->error().c_str());
  return answer->has_value();
}

// The processes this process started that have not ended (a zombie has), with their names.
std::vector<std::pair<pid_t, std::string>> children() {
  std::vector<std::pair<pid_t, std::string>> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == getpid() && state != 'Z') found.emplace_back(pid, stat.substr(open + 1, close - open - 1));
  }
  closedir(proc);
  return found;
}

// The engine's processes among them.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& [pid, name] : children())
    if (name.starts_with("WebKit")) found.push_back(pid);
  return found;
}

// In a process group of its own (the test runner must not be asked to end): the program handles
// the requests, each one is sent to the whole group, and afterwards the same web processes still run
// and both pages answer. What went wrong is told on stderr; the exit code says whether anything did.
int requests_to_the_group_leave_the_windows(bool hang_up_ignored) {
  if (::setpgid(0, 0) != 0) return 2;
  if (hang_up_ignored) std::signal(SIGHUP, SIG_IGN);
  std::vector<int> handled;
  on_end_request([&](int signal) { handled.push_back(signal); });
  WebviewPtr shell = open_windows();
  if (!shell || !answers(shell, "main") || !answers(shell, "live")) return 3;
  const auto started = web_processes();
  if (started.empty()) return 4;

  int failures = 0;
  for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
    ::kill(0, signal);
    const bool ignored = signal == SIGHUP && hang_up_ignored;
    const bool seen = pump_until([&] { return !handled.empty() && handled.back() == signal; }, ignored ? 0.5 : 10);
    if (seen == ignored) {
      std::fprintf(stderr, "SIG%s %s\n", sigabbrev_np(signal), ignored ? "was handled" : "never reached the handler");
      ++failures;
    }
    for (const char* label : {"main", "live"})
      if (!answers(shell, label)) {
        std::fprintf(stderr, "after SIG%s the %s page does not answer\n", sigabbrev_np(signal), label);
        ++failures;
      }
  }
  const auto running = web_processes();
  for (pid_t pid : started)
    if (std::ranges::find(running, pid) == running.end()) {
      std::fprintf(stderr, "web process %d ended\n", int(pid));
      ++failures;
    }
  shell.reset();
  return failures == 0 ? 0 : 1;
}

TEST(WebviewEnding, RequestsToTheWholeGroupLeaveTheWindowsAnswering) {
  DISPLAY_OR_SKIP();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool hang_up_ignored : {false, true}) {
    SCOPED_TRACE(hang_up_ignored ? "started with the hang-up ignored (nohup)" : "started from a terminal");
    EXPECT_EXIT(std::_Exit(requests_to_the_group_leave_the_windows(hang_up_ignored)), testing::ExitedWithCode(0), "");
  }
}

// The signals a process holds, from its status file; none when it is gone.
std::optional<unsigned long long> held_signals(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  return std::nullopt;
}

// Programs the toolkit starts, through each of GLib's ways to start one, begin with the end requests
// let go (a logout's SIGTERM ends them); the web processes keep them held.
int the_toolkits_children_take_the_end_requests() {
  on_end_request([](int) {});
  WebviewPtr shell = open_windows();
  if (!shell || !answers(shell, "main")) return 3;
  const auto web = web_processes();
  if (web.empty()) return 4;

  std::vector<std::pair<std::string, pid_t>> started;
  char sleep[] = "sleep", seconds[] = "30";
  char* argv[] = {sleep, seconds, nullptr};
  for (auto [name, flags] : {std::pair{"g_spawn_async", G_SPAWN_SEARCH_PATH},
                             std::pair{"g_spawn_async, not reaped, descriptors left open",
                                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                   G_SPAWN_LEAVE_DESCRIPTORS_OPEN)}}) {
    GPid pid = 0;
    if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, nullptr)) started.emplace_back(name, pid);
  }
  std::vector<GSubprocess*> processes;
  for (auto [name, flags] : {std::pair{"GSubprocess", G_SUBPROCESS_FLAGS_NONE},
                             std::pair{"GSubprocess, descriptors inherited", G_SUBPROCESS_FLAGS_INHERIT_FDS}})
    if (GSubprocess* process = g_subprocess_new(flags, nullptr, "sleep", "30", nullptr)) {
      processes.push_back(process);
      started.emplace_back(name, std::atoi(g_subprocess_get_identifier(process)));
    }
  if (started.size() != 4) return 5;
  for (const auto& [pid, name] : children())
    if (!name.starts_with("WebKit") &&
        std::ranges::find(started, pid, &std::pair<std::string, pid_t>::second) == started.end())
      started.emplace_back(name + ", started by the toolkit itself", pid);

  constexpr unsigned long long END = 1ull << (SIGTERM - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGHUP - 1);
  int failures = 0;
  for (const auto& [name, pid] : started)
    if (auto held = held_signals(pid); held && (*held & END)) {
      std::fprintf(stderr, "%s (%d) holds %#llx\n", name.c_str(), int(pid), *held);
      ++failures;
    }
  for (pid_t pid : web)
    if (auto held = held_signals(pid); !held || (*held & END) != END) {
      std::fprintf(stderr, "web process %d holds %#llx\n", int(pid), held.value_or(0));
      ++failures;
    }
  for (const auto& [name, pid] : started) ::kill(pid, SIGKILL);
  for (GSubprocess* process : processes) g_object_unref(process);
  shell.reset();
  return failures == 0 ? 0 : 1;
}

TEST(WebviewEnding, ProgramsTheToolkitStartsTakeTheEndRequests) {
  DISPLAY_OR_SKIP();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(the_toolkits_children_take_the_end_requests()), testing::ExitedWithCode(0), "");
}

TEST(WebviewEnding, RunReturnsOnceTheWindowsAndTheirWebProcessesAreGone) {
  DISPLAY_OR_SKIP();
  WebviewPtr shell = open_windows();
  ASSERT_TRUE(shell);
  ASSERT_TRUE(answers(shell, "main") && answers(shell, "live"));
  ASSERT_FALSE(web_processes().empty());

  EXPECT_EQ(shell->run([&] { shell->exit(3); }), 3);
  EXPECT_FALSE(shell->has_window("main"));
  EXPECT_FALSE(shell->has_window("live"));
  EXPECT_EQ(web_processes(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace duvuzav::platform
