// The sync state file cloud-sync.json: meeting id -> fingerprint last agreed with the web workspace,
// plus bookkeeping keys that begin with "~" ("~webSince": the service's clock of the last pull).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud {

inline constexpr const char* WEB_SINCE = "~webSince";

// The data folder joined with "cloud-sync.json".
std::filesystem::path sync_state_path();

// The stored state, always an object: a missing or unreadable file, or one that is not a JSON object,
// is an empty state. Members of other shapes are kept as they are and written back unchanged.
Json read_sync_state();

// Writes the state whole (pretty, sorted keys, temporary file then rename).
Result<void> write_sync_state(const Json& state);

// A JSON value that is an unsigned integer (a negative or fractional number is not).
std::optional<uint64_t> unsigned_value(const Json* value);

}  // namespace duvuzav::cloud
