// Two-way sync of the local meetings with the signed-in account's web workspace: pull the web's
// changes and merge them, push every finished meeting whose fingerprint changed, and delete the web
// copies of meetings gone locally. What was last agreed is kept per meeting in cloud-sync.json.
#pragma once

#include <cstdint>
#include <optional>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud {

// Pages of web changes asked per run, and their full size; meetings per push; ids per delete.
inline constexpr uint64_t PULL_PAGES = 20;
inline constexpr size_t PAGE_SIZE = 200;
inline constexpr size_t PUSH_BATCH = 20;
inline constexpr size_t DELETE_LIMIT = 100;

// One run; answers how many meetings were sent in confirmed batches. Without a session, or with the
// account's workspace sync off, it answers 0 after asking GET /me only. Runs of one process never
// overlap: a second run waits for the first and then reads the state the first one left.
Result<uint64_t> sync_meetings();

// The pull of one run: up to PULL_PAGES pages from "~webSince" on, each merged into the local
// meetings and written to the state file. Answers how many meetings the web changed.
Result<uint64_t> pull_web_changes(Json& state);

// The upload record of a meeting as the workspace takes it (`updatedAt` is the run's push time).
Json upload_record(const Json& meeting, uint64_t updated_at);

// The application handle through which a run tells the windows that the meeting list changed. Set
// once by the desktop application's setup; later calls change nothing. Empty in command-line modes.
void set_app(AppHandlePtr handle);
AppHandlePtr app();

// From now on a delayed sync (sync_soon) runs the workspace sync. Called once by the setup step.
void install_workspace_sync();

// Page commands.
// Switches the account's workspace sync at the service (deleteCloud only passed on); when switched on,
// a sync follows in 1 s. Null.
Result<Json> cloud_workspace_sync(bool enabled, std::optional<bool> deleteCloud);
// One run now; the number of meetings sent.
Result<uint64_t> cloud_sync_now();

}  // namespace duvuzav::cloud
