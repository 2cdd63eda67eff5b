#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/commands.h"
#include "cloud_test.h"

namespace duvuzav::test {
namespace {

using namespace std::chrono_literals;

// Holds delayed runs in their wait, or in their sync, until the test lets them go.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint64_t> entered;  // the delay each waiter came with
  bool open = false;

  void pass(uint64_t secs) {
    std::unique_lock guard(lock);
    entered.push_back(secs);
    changed.notify_all();
    changed.wait(guard, [&] { return open; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  // Waits until `count` have come in; answers what they brought.
  std::vector<uint64_t> await(size_t count) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, 10s, [&] { return entered.size() >= count; });
    return entered;
  }
};

struct SyncSoon : CloudTest {
  void SetUp() override {
    CloudTest::SetUp();
    // A delayed run of an earlier test may still be on its way out.
    for (int i = 0; i < 500 && cloud::sync_pending(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(cloud::sync_pending());
    cloud::set_sync_wait([wait = wait](uint64_t secs) { wait->pass(secs); });
    cloud::set_sync_run([run = run] {
      run->pass(0);
      return Result<uint64_t>(0);
    });
  }
  void TearDown() override {
    wait->release();
    run->release();
    for (int i = 0; i < 500 && cloud::sync_pending(); ++i) std::this_thread::sleep_for(10ms);
    cloud::set_sync_run({});
    cloud::set_sync_wait([](uint64_t) {});
  }
  std::shared_ptr<Gate> wait = std::make_shared<Gate>();
  std::shared_ptr<Gate> run = std::make_shared<Gate>();
};

TEST_F(SyncSoon, OneRunWaitsAtATimeAndTheFirstDelayWins) {
  cloud::sync_soon(20);
  cloud::sync_soon(5);
  cloud::sync_soon(1);
  EXPECT_EQ(wait->await(1), std::vector<uint64_t>{20});
  EXPECT_TRUE(cloud::sync_pending());
  wait->release();
  EXPECT_EQ(run->await(1).size(), 1u);
  EXPECT_FALSE(cloud::sync_pending());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wait->await(1).size(), 1u);  // the absorbed calls never made runs of their own
  EXPECT_EQ(run->await(1).size(), 1u);
}

TEST_F(SyncSoon, ACallDuringARunningSyncSchedulesAnother) {
  cloud::sync_soon(5);
  wait->await(1);
  wait->release();
  run->await(1);  // the first run is syncing now (held in its sync)
  cloud::sync_soon(10);
  EXPECT_EQ(wait->await(2), (std::vector<uint64_t>{5, 10}));
}

TEST_F(SyncSoon, ARunIsNeverGoingOnceReplaced) {
  // What a test's run touches must outlive it only until the test replaces the run. The run schedules
  // the next sync from inside, as a run may.
  std::atomic<bool> replaced = false, scheduled = false;
  std::atomic<int> overlaps = 0;
  cloud::set_sync_run([&] {
    if (replaced) ++overlaps;
    if (!scheduled.exchange(true)) cloud::sync_soon(3);
    run->pass(0);
    if (replaced) ++overlaps;
    return Result<uint64_t>(0);
  });
  cloud::sync_soon(5);
  wait->await(1);
  wait->release();
  run->await(1);  // held in its sync

  std::mutex lock;
  std::condition_variable returned;
  std::thread replacer([&] {
    cloud::set_sync_run({});
    std::lock_guard guard(lock);
    replaced = true;
    returned.notify_all();
  });
  {
    // A replacement that does not wait for the running sync returns at once; give it the time to.
    std::unique_lock guard(lock);
    returned.wait_for(guard, 300ms, [&] { return replaced.load(); });
  }
  EXPECT_FALSE(replaced);
  run->release();
  replacer.join();
  for (int i = 0; i < 500 && cloud::sync_pending(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(cloud::sync_pending());
  EXPECT_EQ(wait->await(2), (std::vector<uint64_t>{5, 3}));
  EXPECT_EQ(overlaps, 0);
}

TEST_F(SyncSoon, TwoSignInsInAFewSecondsScheduleOneSync) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(cloud::cloud_send_code("a@b.c"));
    ASSERT_TRUE(cloud::cloud_verify("a@b.c", FakeCloud::CODE));
  }
  EXPECT_EQ(wait->await(1), std::vector<uint64_t>{2});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wait->await(1).size(), 1u);
}

}  // namespace
}  // namespace duvuzav::test
