// Meetings that a previous run of the program left unfinished: a recording cut off by a crash or a
// kill (its document still "live", its tracks never finished), or a stopped recording whose refine
// the process did not live to run. At start-up their tracks are sealed, their documents ended, and
// their post-meeting work is done as after a normal stop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "recording/session.h"

namespace duvuzav::session {

// Seals the tracks of every unfinished meeting to the samples on disk and ends a "live" document
// ("ended", with `endedAt` at its start plus the longer track's length). A meeting whose tracks are
// gone or unreadable is only ended. Answers the meetings whose tracks are there to refine, newest
// first; none when the meetings cannot be listed (nobody can then tell whose tracks are whose).
std::optional<std::vector<std::string>> recover_unfinished_meetings();

// The post-meeting work of each meeting, one after another in the order given, on a thread of its own.
void finish_recovered_meetings(const AppHandlePtr& app, std::vector<std::string> meeting_ids,
                               const SessionSeams& seams);

}  // namespace duvuzav::session
