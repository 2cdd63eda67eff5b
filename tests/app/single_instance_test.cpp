#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/single_instance.h"

namespace duvuzav::app {
namespace {

TEST(SingleInstance, TheSecondStartSignalsTheFirst) {
  auto first = claim_instance(0);
  ASSERT_TRUE(first);
  uint16_t port = first->port();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(claim_instance(port));  // held

  std::atomic<int> signals = 0;
  std::thread([listener = std::move(*first), &signals]() mutable {
    serve_instance_signals(std::move(listener), [&] { ++signals; });
  }).detach();
  signal_running_instance(port);
  signal_running_instance(port);
  for (int i = 0; i < 1000 && signals < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(signals, 2);
  EXPECT_FALSE(claim_instance(port));
}

TEST(SingleInstance, APortLeftByAnEndedInstanceCanBeClaimedAgainAtOnce) {
  uint16_t port;
  {
    auto listener = claim_instance(0);
    ASSERT_TRUE(listener);
    port = listener->port();
    // A connection that our side closes first leaves the port in TIME_WAIT after we end.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int connection = ::accept(listener->fd(), nullptr, nullptr);
    ASSERT_GE(connection, 0);
    ::close(connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(client);
  }
  EXPECT_TRUE(claim_instance(port));
}

}  // namespace
}  // namespace duvuzav::app
