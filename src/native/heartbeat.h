// The extension's heartbeat: the host leaves the time of the latest "heartbeat" request in
// extension-live.json, and the desktop application reads it to know that the extension records.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace duvuzav::native {

// How long one heartbeat counts, in milliseconds.
inline constexpr uint64_t HEARTBEAT_FRESH_MS = 20'000;

// extension-live.json in the data folder.
std::filesystem::path heartbeat_path();

// Writes {"at": now_ms} over the file (in place, whole).
Result<void> write_heartbeat(uint64_t now_ms);

// Whether the latest heartbeat lies less than 20 s from `now_ms`, before or after it (a stamp further
// in the future is stale). False when the file is missing, unreadable or not JSON, or when `at` is not a non-negative
// integer that fits in 64 bits. Changes nothing.
bool extension_recording(uint64_t now_ms);
// The same, now.
bool extension_recording();

}  // namespace duvuzav::native
