// A page's calls settle whatever the native side answers, on real windows of the X display that the
// test runner starts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display.h"
#include "platform/webview.h"

namespace duvuzav::platform {
namespace {

// The page's script is a file of its own: the pages' policy refuses inline scripts.
constexpr std::string_view PAGE = R"(<!doctype html><meta charset="utf-8"><script src="settle.js"></script>)";
constexpr std::string_view SCRIPT = R"(
const bridge = window.__DUVUZAV__;
for (const name of ["answer", "reject", "reject_invalid"])
  bridge.invoke(name, {}).then((v) => bridge.invoke("report", { name, ok: true, value: v }),
                               (e) => bridge.invoke("report", { name, ok: false, value: e }));
)";

// The shell with the page above in its windows.
auto open_page() {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  Webview::Options options;
  options.assets = {{"/index.html", std::string(PAGE)}, {"/settle.js", std::string(SCRIPT)}, {"/live.html", "<!doctype html>"}};
  return Webview::create(std::move(options));
}

TEST(WebviewSettle, EveryCallSettlesWithValidText) {
  DISPLAY_OR_SKIP();
  auto created = open_page();
  ASSERT_TRUE(created) << created.error().full();
  WebviewPtr shell = *created;

  std::map<std::string, Json> reports;
  shell->set_command_handler([&](std::string_view window, std::string_view name, const Json& args, CommandReply reply) {
    if (window != "main") return false;
    if (name == "report") {
      reports[args.value("name", "")] = args;
      reply(std::string("null"));
    } else if (name == "answer") {
      reply(std::string(R"({"text":"ok"})"));
    } else if (name == "reject") {
      reply(std::unexpected(std::string("ไม่พบไฟล์")));
    } else if (name == "reject_invalid") {
      // A file name in Latin-1, as an operating system's message may carry it.
      reply(std::unexpected(std::string("cannot open /tmp/caf\xe9.wav: No such file")));
    } else {
      return false;
    }
    return true;
  });
  ASSERT_TRUE(pump_until([&] { return reports.size() == 3; }, 20)) << reports.size() << " of 3 calls settled";
  shell->set_command_handler({});

  EXPECT_EQ(reports["answer"]["value"], (Json{{"text", "ok"}}));
  EXPECT_EQ(reports["reject"]["ok"], false);
  EXPECT_EQ(reports["reject"]["value"], "ไม่พบไฟล์");
  EXPECT_EQ(reports["reject_invalid"]["ok"], false);
  EXPECT_EQ(reports["reject_invalid"]["value"], "cannot open /tmp/caf\uFFFD.wav: No such file");
}

// The environment of each web process this process started.
std::vector<std::string> web_process_environments() {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    auto read = [&](const char* name) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    const std::string stat = read("stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (!stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (std::atoi(parent.c_str()) == getpid()) found.push_back(read("environ"));
  }
  closedir(proc);
  return found;
}

// A live transcript's garbage is collected as a whole: left to the engine's young-only collections,
// a busy machine kept every line's leftovers in the windows for the rest of the meeting.
TEST(WebviewSettle, WebProcessesCollectTheirWholeHeap) {
  DISPLAY_OR_SKIP();
  auto created = open_page();
  ASSERT_TRUE(created) << created.error().full();
  WebviewPtr shell = *created;
  bool called = false;
  shell->set_command_handler([&](std::string_view, std::string_view, const Json&, CommandReply reply) {
    called = true;
    reply(std::string("null"));
    return true;
  });
  ASSERT_TRUE(pump_until([&] { return called; }, 20)) << "the page never called";
  shell->set_command_handler({});

  const auto environments = web_process_environments();
  ASSERT_FALSE(environments.empty());
  for (const auto& environment : environments)
    EXPECT_NE(environment.find(std::string("JSC_useGenerationalGC=0") + '\0'), std::string::npos);
}

}  // namespace
}  // namespace duvuzav::platform
