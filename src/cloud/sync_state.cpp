/*
 * Reads and writes cloud-sync.json. The reader falls back to an empty object on any failure, so
 * callers can index the state without checks.
 */
#include "cloud/sync_state.h"

#include "core/files.h"
#include "store/data_dir.h"

namespace duvuzav::cloud {

std::filesystem::path sync_state_path() { return store::data_dir() / "cloud-sync.json"; }

Json read_sync_state() {
  auto bytes = files::read(sync_state_path());
  if (!bytes) return Json::object();
  auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return Json::object();
  return std::move(*value);
}

Result<void> write_sync_state(const Json& state) { return store::write_atomic(sync_state_path(), state); }

std::optional<uint64_t> unsigned_value(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  // A non-negative number stored as signed counts too: 5 gives 5, while -1 gives none.
  if (value->is_number_integer() && value->get<int64_t>() >= 0) return value->get<uint64_t>();
  return std::nullopt;
}

}  // namespace duvuzav::cloud
