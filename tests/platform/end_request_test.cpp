// Signals that ask the program to end reach it as calls on its main loop, and end nothing themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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

}  // namespace
}  // namespace duvuzav::platform
