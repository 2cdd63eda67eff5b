// The background update check: 30 s after start-up, then every 6 hours; each newer version is
// announced to the pages once per run with "update-available".
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/app_handle.h"
#include "core/result.h"
#include "updater/feed.h"

namespace duvuzav::updater {

// The versions announced in this run; never stored.
struct Announced {
  // True when the version was not announced before (it is recorded now).
  bool add(const std::string& version);

 private:
  std::mutex lock_;
  std::optional<std::set<std::string>> versions_;
};
// The process-wide record the checker thread uses.
Announced& announced();

struct Schedule {
  std::chrono::seconds first_wait{30};
  std::chrono::seconds interval{21'600};
  // Waits the given time; false ends the checks (only tests stop them). Default: sleeps.
  std::function<bool(std::chrono::seconds)> wait;
  std::function<Result<UpdateInfo>()> check;  // default: updater::check
  Announced* announced = nullptr;             // default: the process-wide record
};

// The checker's body: runs until `wait` says stop (the program's never does).
void run_checks(const AppHandlePtr& app, Schedule schedule);

// Starts the checker thread with the application handle and returns at once; never joined.
void start_background(AppHandlePtr app);

}  // namespace duvuzav::updater
