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
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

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

// The engine's processes that this process started and that have not ended (a zombie has).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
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
    if (!stat.substr(open + 1, close - open - 1).starts_with("WebKit")) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == getpid() && state != 'Z') found.push_back(pid);
  }
  closedir(proc);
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
