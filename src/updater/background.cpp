/*
 * Runs the periodic update check on a detached thread and tells the pages about each newer version
 * once per process. run_checks waits, calls the check, announces through the app handle, then
 * waits the interval, with every step replaceable through Schedule; Announced is the shared record
 * of what was sent.
 */
#include "updater/background.h"

#include <system_error>
#include <thread>

#include "core/crash.h"
#include "core/log.h"
#include "core/thread.h"

namespace duvuzav::updater {

// The set is created on first use; insertion under the lock answers whether this version is new.
bool Announced::add(const std::string& version) {
  std::lock_guard guard(lock_);
  if (!versions_) versions_.emplace();
  return versions_->insert(version).second;
}

Announced& announced() {
  static Announced record;
  return record;
}

void run_checks(const AppHandlePtr& app, Schedule schedule) {
  if (!schedule.wait)
    schedule.wait = [](std::chrono::seconds time) {
      std::this_thread::sleep_for(time);
      return true;
    };
  if (!schedule.check) schedule.check = check;
  Announced& record = schedule.announced ? *schedule.announced : announced();

  if (!schedule.wait(schedule.first_wait)) return;
  for (;;) {
    auto info = schedule.check();
    // A failed check is only logged; the loop goes on to the next interval.
    if (!info) {
      log("[update] check: {}", info.error().message());
    } else if (info->available) {
      std::string version = info->version.value_or("");
      // Recorded before it is sent: an event nobody hears is not repeated in this run.
      if (record.add(version) && app) {
        OrderedJson payload = OrderedJson::object();
        payload["notes"] = info->notes ? OrderedJson(*info->notes) : OrderedJson();
        payload["version"] = version;
        app->emit("update-available", payload);
      }
    }
    if (!schedule.wait(schedule.interval)) return;
  }
}

void start_background(AppHandlePtr app) {
  try {
    spawn("update-check", [app = std::move(app)] { run_checks(app, {}); }).detach();
  } catch (const std::system_error& error) {
    crash::fatal(std::string("failed to spawn the update checker thread: ") + error.what());
  }
}

}  // namespace duvuzav::updater
