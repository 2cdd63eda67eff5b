/*
 * Counts the processors this process may use. usable_processors starts from the affinity set or
 * the machine's count and lowers it by every cgroup v2 quota from own_quotas, each parsed by
 * quota_processors.
 */
#include "speech/processors.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "core/text.h"

namespace duvuzav::transcribe {
namespace {

std::optional<uint64_t> positive_number(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text and zero are rejected, so "max" or "0 100000" give none.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The cpu.max texts of this process's cgroup v2 group and of every group above it, up to the
// mount point (in a container that is the container's own group, whose quota applies too).
std::vector<std::string> own_quotas() {
  const std::filesystem::path mount = "/sys/fs/cgroup";
  std::ifstream groups("/proc/self/cgroup");
  std::string group;
  for (std::string line; std::getline(groups, line);)
    if (line.starts_with("0::")) group = line.substr(3);
  std::vector<std::string> quotas;
  if (group.empty() || group.front() != '/') return quotas;
  for (std::filesystem::path at = std::filesystem::path(group).lexically_normal();; at = at.parent_path()) {
    std::filesystem::path file = mount / at.relative_path() / "cpu.max";
    std::error_code error;
    if (std::filesystem::exists(file, error)) quotas.push_back(first_line(file));
    // Stops after reading the mount's own root, so every level from the group up is tried once.
    if (at == at.root_path() || !at.has_relative_path()) break;
  }
  return quotas;
}

}  // namespace

std::optional<unsigned> quota_processors(std::string_view cpu_max) {
  std::string_view trimmed = text::trim(cpu_max);
  size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto quota = positive_number(trimmed.substr(0, space));
  auto period = positive_number(text::trim(trimmed.substr(space + 1)));
  if (!quota || !period) return std::nullopt;
  // Rounds up: "150000 100000" gives 1, plus 1 for the remainder, so 2 processors.
  uint64_t processors = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  // Clamped because the quotient of two 64-bit numbers may exceed unsigned.
  return static_cast<unsigned>(std::min<uint64_t>(processors, std::numeric_limits<unsigned>::max()));
}

unsigned usable_processors(const std::optional<cpu_set_t>& affinity, std::span<const std::string> quotas,
                           unsigned machine) {
  unsigned processors = machine;
  if (affinity) {
    int count = CPU_COUNT(&*affinity);
    // An empty set is ignored, leaving the machine's count.
    if (count > 0) processors = static_cast<unsigned>(count);
  }
  for (const std::string& text : quotas)
    if (auto allowed = quota_processors(text)) processors = processors == 0 ? *allowed : std::min(processors, *allowed);
  return processors;
}

unsigned usable_processors() {
  std::optional<cpu_set_t> affinity;
  cpu_set_t set;
  CPU_ZERO(&set);
  // A set of more than 1024 processors does not fit; the machine's count stands in for it.
  if (sched_getaffinity(0, sizeof set, &set) == 0) affinity = set;
  return usable_processors(affinity, own_quotas(), std::thread::hardware_concurrency());
}

}  // namespace duvuzav::transcribe
