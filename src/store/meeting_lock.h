// What the meeting writer shares with the generic save and patch of meetings.cpp.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::store::detail {

// One lock per meeting id, held across a save's or a patch's read, modify and write.
std::shared_ptr<std::mutex> meeting_lock(std::string_view id);
// patch_meeting with the meeting's lock held: the document as written, none when the meeting is not
// there and `whole` is no object (nothing is written then).
Result<std::optional<Json>> patch_locked(std::string_view id, const Json& patch, const Json& whole);

}  // namespace duvuzav::store::detail
