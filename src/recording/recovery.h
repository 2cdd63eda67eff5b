// Meetings that a previous run of the program left unfinished: a recording cut off by a crash or a
// kill (its document still "live", its tracks never finished), or a stopped recording whose refine
// the process did not live to run or finish. At start-up their tracks are sealed, their documents
// ended, and their post-meeting work is done as after a normal stop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "recording/session.h"

namespace duvuzav::session {

// Runs of the post-meeting work that may begin and not finish (the process died in them, or the
// tracks had to stay) before a start-up stops trying: the meeting keeps its live lines and its tracks.
inline constexpr unsigned REFINE_ATTEMPTS = 2;

struct Recovered {
  std::vector<std::string> refine;       // the meetings to refine now, newest first
  std::vector<std::string> keep_tracks;  // every meeting whose temporary tracks must not be swept
};

// Looks at every meeting file (by its file name, whatever it holds, also one the list leaves out or
// one that does not parse). Seals the tracks of every unfinished meeting to the samples on disk and
// ends a "live" document ("ended", with `endedAt` at its start plus the longer track's length). A
// meeting whose tracks are gone or unreadable is only ended. A
// "live" meeting of the browser extension is left alone while `extension_recording` says the
// extension records. None when the meetings cannot be listed (nobody can then tell whose tracks are
// whose).
std::optional<Recovered> recover_unfinished_meetings(const std::function<bool()>& extension_recording = {});

// The post-meeting work of each meeting, one after another in the order given, on a thread of its own.
// One meeting's failure never stops the others.
void finish_recovered_meetings(const AppHandlePtr& app, std::vector<std::string> meeting_ids,
                               const SessionSeams& seams);

// Where the transcript of a recording cut off by a crash may lack speech: from the latest line on
// which every speaker's last live line has begun (0 without lines).
uint64_t tail_start(const Json& meeting);

}  // namespace duvuzav::session
