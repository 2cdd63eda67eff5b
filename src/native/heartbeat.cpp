#include "native/heartbeat.h"

#include "cloud/session.h"
#include "core/files.h"
#include "core/json.h"
#include "store/data_dir.h"

namespace duvuzav::native {

std::filesystem::path heartbeat_path() { return store::data_dir() / "extension-live.json"; }

Result<void> write_heartbeat(uint64_t now_ms) {
  return files::write(heartbeat_path(), json::compact(Json{{"at", now_ms}}));
}

bool extension_recording(uint64_t now_ms) {
  auto bytes = files::read(heartbeat_path());
  if (!bytes) return false;
  auto value = json::parse(*bytes);
  if (!value) return false;
  const Json* at = json::member(*value, "at");
  // Integers only ("-0" is the one signed one that fits); fractions, negatives and texts are refused.
  if (!at || !at->is_number_integer()) return false;
  if (!at->is_number_unsigned() && at->get<int64_t>() < 0) return false;
  uint64_t stamp = at->is_number_unsigned() ? at->get<uint64_t>() : 0;
  // A stamp a little ahead of our clock (the clock stepped back since it was written) still counts;
  // one further ahead than the freshness window cannot come from a recent heartbeat and would
  // otherwise hold "recording" - and with it updates and meeting detection - until the clock catches up.
  uint64_t distance = now_ms > stamp ? now_ms - stamp : stamp - now_ms;
  return distance < HEARTBEAT_FRESH_MS;
}

bool extension_recording() { return extension_recording(cloud::now_ms()); }

}  // namespace duvuzav::native
