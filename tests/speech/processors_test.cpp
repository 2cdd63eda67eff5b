/*
 * Tests how the number of usable processors is worked out from quota texts of the form "quota
 * period", an affinity set and the machine's count, and then checks that count on this process
 * itself. The fixed cases give all three inputs directly, so they run the same on any host. The
 * last test narrows a thread's affinity and expects the count to follow it.
 */
#include "speech/processors.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "speech/whisper_context.h"

namespace duvuzav::transcribe {
namespace {

// Builds a set holding exactly the given processor ids.
cpu_set_t cpus(std::initializer_list<int> ids) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int id : ids) CPU_SET(id, &set);
  return set;
}

// The quota is divided by the period and rounded up: 150000/100000 is 1.5, so 2; 1000/100000 gives
// 1; 400000/50000 gives 8. A "max" quota, a zero, a negative or non-numeric part, or a missing
// field gives no number.
TEST(Processors, QuotaTextsGiveProcessorsRoundedUp) {
  struct Case {
    const char* cpu_max;
    std::optional<unsigned> processors;
  } cases[] = {{"max 100000", std::nullopt},  {"max 100000\n", std::nullopt}, {"200000 100000", 2u},
               {"200000 100000\n", 2u},       {"150000 100000", 2u},          {"50000 100000", 1u},
               {"1000 100000", 1u},           {"400000 50000", 8u},           {"0 100000", std::nullopt},
               {"100000 0", std::nullopt},    {"100000", std::nullopt},       {"", std::nullopt},
               {"-1 100000", std::nullopt},   {"12x 100000", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(quota_processors(c.cpu_max), c.processors) << '"' << c.cpu_max << '"';
}

TEST(Processors, AffinitySetCappedByTheTightestQuota) {
  struct Case {
    std::optional<cpu_set_t> affinity;
    std::vector<std::string> quotas;
    unsigned machine;
    unsigned processors;
  } cases[] = {
      {cpus({0, 1, 2, 3, 4, 5, 6, 7}), {}, 8, 8},
      {cpus({0, 1, 2, 3}), {}, 8, 4},                                   // taskset to four cores
      {cpus({5}), {}, 8, 1},
      {cpus({2, 9, 63}), {"max 100000"}, 64, 3},                        // sparse set, no quota
      {cpus({0, 1, 2, 3, 4, 5, 6, 7}), {"200000 100000"}, 8, 2},        // a container's two processors
      {cpus({0, 1, 2, 3, 4, 5, 6, 7}), {"max 100000", "300000 100000", "600000 100000"}, 8, 3},  // a parent's
      {cpus({0, 1}), {"600000 100000"}, 8, 2},                          // the set is tighter
      {cpus({0, 1, 2, 3}), {"garbage", "max 100000"}, 8, 4},
      {std::nullopt, {}, 16, 16},                                        // unknown set: the machine's count
      {std::nullopt, {"250000 100000"}, 16, 3},
      {std::nullopt, {"250000 100000"}, 0, 3},
      {std::nullopt, {}, 0, 0},
      {cpus({}), {}, 6, 6},                                              // an empty set is no answer
  };
  // The answer is the smaller of the set's member count and the tightest quota: {2, 9, 63} counts
  // 3 members, not its highest id. Unreadable quotas are skipped. With no set, or an empty one,
  // the machine's count is used, though a quota still caps it, even when the machine reports 0.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(usable_processors(c.affinity, c.quotas, c.machine), c.processors) << "case " << i;
  }
}

TEST(Processors, ThisProcessCountsItsAffinitySet) {
  cpu_set_t set;
  // Pid 0 reads the set of the calling thread.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  unsigned allowed = static_cast<unsigned>(CPU_COUNT(&set));
  unsigned usable = usable_processors();
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, allowed);

  // Narrowed to one processor on a thread of its own (affinity is per thread), the count follows.
  if (allowed > 1) {
    // Affinity is per thread, so narrowing it on a thread of its own leaves the main test thread's
    // set untouched.
    std::thread([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      // Takes the first processor already allowed, so sched_setaffinity accepts the new set.
      for (int id = 0; id < CPU_SETSIZE; ++id)
        if (CPU_ISSET(id, &set)) {
          CPU_SET(id, &one);
          break;
        }
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
      EXPECT_EQ(usable_processors(), 1u);
      // With a single usable processor, thread_count is still expected to answer 2.
      EXPECT_EQ(thread_count(), 2);
    }).join();
  }
}

}  // namespace
}  // namespace duvuzav::transcribe
