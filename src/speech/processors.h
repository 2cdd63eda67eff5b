// How many processors this process may use: its CPU affinity set and its control groups' CPU quotas,
// which a container, a systemd unit or `taskset` can set well below the machine's count.
#pragma once

#include <sched.h>

#include <optional>
#include <span>
#include <string>

namespace duvuzav::transcribe {

// Processors allowed by a cgroup v2 `cpu.max` text, "QUOTA PERIOD" in microseconds: the quota over
// the period rounded up (a share of a processor still needs a thread), at least 1. None for "max"
// (no quota) and for a text that is not two positive numbers.
std::optional<unsigned> quota_processors(std::string_view cpu_max);

// The CPUs of the affinity set (the machine's count when the set is unknown), capped by the
// tightest of the quotas (the `cpu.max` texts of the process's group and of each group above it).
// 0 only when nothing is known.
unsigned usable_processors(const std::optional<cpu_set_t>& affinity, std::span<const std::string> quotas,
                           unsigned machine);

// The same for this process, read from sched_getaffinity and the cgroup v2 hierarchy.
unsigned usable_processors();

}  // namespace duvuzav::transcribe
