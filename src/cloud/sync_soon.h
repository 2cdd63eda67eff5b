// A workspace sync a little later: at most one delayed run waits at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "core/result.h"

namespace duvuzav::cloud {

// Schedules a sync in `secs` seconds unless one is already waiting (then the waiting one serves, and
// the first caller's delay wins). Returns at once and never fails. The run's failure is only logged.
void sync_soon(uint64_t secs);

// Whether a delayed run is waiting (its wait has not ended yet).
bool sync_pending();

// What a delayed run runs: the workspace sync, answering how many meetings it sent. Until one is
// installed a delayed run syncs nothing.
using SyncRun = std::function<Result<uint64_t>()>;
void set_sync_run(SyncRun run);

// How a delayed run waits; a thread sleep unless replaced (tests hold the wait open).
using SyncWait = std::function<void(uint64_t secs)>;
void set_sync_wait(SyncWait wait);

}  // namespace duvuzav::cloud
