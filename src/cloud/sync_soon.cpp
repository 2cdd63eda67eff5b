#include "cloud/sync_soon.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/thread.h"

namespace duvuzav::cloud {
namespace {

std::atomic<bool> pending{false};

std::mutex wait_lock;
SyncWait installed_wait;

// Held while a delayed run looks up the installed run and runs it, and by set_sync_run: whoever
// replaces the run knows the old one is neither running nor about to. sync_soon never takes it, so a
// run may schedule the next sync.
std::mutex run_lock;
SyncRun installed_run;

void sleep_seconds(uint64_t secs) {
  constexpr uint64_t century = 100ull * 365 * 24 * 3600;
  std::this_thread::sleep_for(std::chrono::seconds(static_cast<int64_t>(std::min(secs, century))));
}

void delayed_run(uint64_t secs, const SyncWait& wait) {
  if (wait)
    wait(secs);
  else
    sleep_seconds(secs);
  Result<uint64_t> sent = 0;
  {
    std::lock_guard guard(run_lock);
    // Cleared before the run, so a call made while this run syncs schedules a further one; and only
    // once this run holds the lock, so that no waiting run means none is left to look up the run.
    pending.store(false);
    if (!installed_run) return;
    sent = installed_run();
  }
  if (!sent)
    log("[sync] {}", sent.error().full());
  else if (*sent > 0)
    log("[sync] {} meeting(s) to the workspace", *sent);
}

}  // namespace

void set_sync_run(SyncRun run) {
  std::lock_guard guard(run_lock);
  installed_run = std::move(run);
}

void set_sync_wait(SyncWait wait) {
  std::lock_guard guard(wait_lock);
  installed_wait = std::move(wait);
}

bool sync_pending() { return pending.load(); }

void sync_soon(uint64_t secs) {
  if (pending.exchange(true)) return;
  SyncWait wait;
  {
    std::lock_guard guard(wait_lock);
    wait = installed_wait;
  }
  try {
    spawn("sync-soon", [secs, wait = std::move(wait)] { delayed_run(secs, wait); }).detach();
  } catch (const std::exception& error) {
    // No thread, so nothing waits: a later call may schedule again.
    pending.store(false);
    log("[sync] cannot schedule: {}", error.what());
  }
}

}  // namespace duvuzav::cloud
