// The local time zone's distance from UTC, for titles that show the local time of day.
#pragma once

#include <cstdint>

namespace duvuzav::platform {

// Used when the machine's time zone cannot be told: UTC+7.
inline constexpr int64_t FALLBACK_UTC_OFFSET = 7 * 3600;

// Seconds east of UTC of the local time zone at `when` (seconds since the Unix epoch). Without a
// configured zone (no TZ and no /etc/localtime) or when the zone cannot be applied, the fallback.
int64_t utc_offset(int64_t when);

}  // namespace duvuzav::platform
