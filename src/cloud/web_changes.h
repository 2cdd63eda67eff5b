// Merging one page of changes pulled from the web workspace into the local meetings. Only meetings
// that exist locally, are not being recorded and carry no local edit the workspace has not seen (their
// fingerprint equals the sync state's entry) take anything from the web: local edits always win.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud {

// Applies the changes in page order, each through the store, and records the new fingerprint of every
// meeting it updated in `state`. Answers how many meetings it updated. A store failure ends the call;
// the changes before it stay applied and recorded in `state`.
Result<uint64_t> apply_web_changes(Json& state, const Json::array_t& changes);

// The questions and answers after merging the web's records into the local ones (new ones appended,
// duplicates by question and time dropped, sorted by time, the last 100 kept); none when the result
// equals the local list.
std::optional<Json> merge_qa(const Json& local_meeting, const Json& web_qa);

}  // namespace duvuzav::cloud
