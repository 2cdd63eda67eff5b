// A workspace sync a little later: at most one delayed run waits at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "core/result.h"

namespace duvuzav::cloud {

// Schedules a sync in `secs` seconds unless one is already waiting (then the waiting one serves, and
// the first caller's delay wins). Returns at once and never fails. The run's failure is only logged.
void sync_soon(uint64_t secs);

// Whether a delayed run is waiting (its wait has not ended yet, or an earlier run is still syncing).
bool sync_pending();

// What a delayed run runs: the workspace sync, answering how many meetings it sent. Until one is
// installed a delayed run syncs nothing. Delayed runs run one at a time, each with the run installed
// when its turn comes. Replacing the run waits for a delayed run that is running the old one: once
// this returns, the old one is neither running nor called again. A run may call sync_soon, never
// set_sync_run.
// So whoever must know that no delayed run scheduled so far runs anything any more (a test about to
// free what its run uses) waits until sync_pending() answers false, then replaces the run.
using SyncRun = std::function<Result<uint64_t>()>;
void set_sync_run(SyncRun run);

// How a delayed run waits; a thread sleep unless replaced (tests hold the wait open).
using SyncWait = std::function<void(uint64_t secs)>;
void set_sync_wait(SyncWait wait);

}  // namespace duvuzav::cloud
