// Signals that ask the program to end reach it as calls on its main loop, and end nothing themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/end_request.h"
#include "platform/webview.h"

namespace duvuzav::platform {
namespace {

TEST(EndRequest, EachSignalBecomesACallOnTheMainLoop) {
  std::vector<int> calls;
  const auto main_thread = std::this_thread::get_id();
  bool elsewhere = false;
  on_end_request([&](int signal) {
    calls.push_back(signal);
    elsewhere |= std::this_thread::get_id() != main_thread;
  });
  // Sent from another thread, as the kernel may deliver them to any thread of the process.
  std::thread([] {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::kill(::getpid(), signal);
  }).join();
  EXPECT_TRUE(calls.empty());  // nothing runs until the loop does
  ASSERT_TRUE(pump_until([&] { return calls.size() == 3; }, 10));
  std::ranges::sort(calls);
  EXPECT_EQ(calls, (std::vector<int>{SIGHUP, SIGINT, SIGTERM}));
  EXPECT_FALSE(elsewhere);
}

// Started under nohup, the program is to outlive its terminal: the hang-up stays ignored, the other
// requests still end it in order.
bool hang_up_stays_ignored() {
  std::signal(SIGHUP, SIG_IGN);
  std::vector<int> calls;
  on_end_request([&](int signal) { calls.push_back(signal); });
  ::kill(::getpid(), SIGHUP);
  ::kill(::getpid(), SIGTERM);
  if (!pump_until([&] { return !calls.empty(); }, 10)) return false;
  pump_until([] { return false; }, 0.2);  // a hang-up, were it seen, would have come by now
  struct sigaction now {};
  ::sigaction(SIGHUP, nullptr, &now);
  return calls == std::vector<int>{SIGTERM} && now.sa_handler == SIG_IGN;
}

TEST(EndRequest, AnIgnoredHangUpStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(hang_up_stays_ignored() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace duvuzav::platform
