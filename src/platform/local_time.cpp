#include "platform/local_time.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace duvuzav::platform {
namespace {

// glibc quietly takes UTC when no zone is configured; that is "unknown" here, not UTC.
bool zone_configured() {
  if (std::getenv("TZ") != nullptr) return true;
  std::error_code ignored;
  return std::filesystem::exists("/etc/localtime", ignored);
}

}  // namespace

int64_t utc_offset(int64_t when) {
  if (!zone_configured()) return FALLBACK_UTC_OFFSET;
  ::tzset();  // localtime_r alone would keep a zone read before TZ changed
  const std::time_t time = static_cast<std::time_t>(when);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return FALLBACK_UTC_OFFSET;
  return local.tm_gmtoff;
}

}  // namespace duvuzav::platform
