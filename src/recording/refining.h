// The meetings whose post-meeting refine runs or waits its turn. While one is here its lines are about
// to be replaced, so the windows keep them read-only; a window that opens late learns of them from the
// live state, one that is open from the events "refine-waiting", "refine-progress" and "refine-done".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"

namespace duvuzav::session {

struct Refining {
  std::string meeting_id;
  std::optional<float> progress;  // none while it waits its turn
};

// The meeting waits for its refine; with a handle, "refine-waiting" {id} tells the windows (also when
// it was waiting already).
void refine_waiting(AppHandle* app, const std::string& meeting_id);
// Its refine runs and is this far (0..1).
void refine_running(const std::string& meeting_id, float progress);
// Its refine ended, or will not run after all.
void refine_finished(const std::string& meeting_id);
// In the order they came.
std::vector<Refining> refining();

// {"id", "progress"} with progress null while waiting.
OrderedJson to_json(const Refining& refining);

}  // namespace duvuzav::session
