// The work after a meeting, in the order it happens:
//   1. The stop of a recording with lines leaves a mark beside its tracks (the meeting's work is not
//      done) and hands the meeting to a post-meeting thread; while the program ends it leaves only the
//      mark, for the next start.
//   2. The run: the refine, then for a recording whose live lines stop short of its tracks (a crash, a
//      quit) the transcription of what lies past them. Only a transcript that is complete lets the
//      tracks and the mark go; otherwise they stay for a later start. The windows are told of the end
//      on every path.
//   3. The next start takes up what an earlier run left: it seals the tracks of a recording cut off,
//      ends its document and does step 2 again, a bounded number of times.
//   4. An orderly end of the program (quit, logout, a signal to end) takes back the runs it cuts off:
//      only a run that died with the process, or failed, counts against its meeting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"
#include "speech/refine.h"

namespace duvuzav::session {

struct SessionSeams;

// --- 1. The mark ---------------------------------------------------------------------------------

// A small file beside the tracks (audio/<id>.unrefined), written as meeting files are (synced, then
// renamed into place), so neither a kill nor a power loss leaves half of one. What the work must know
// across a restart.
struct UnrefinedMark {
  // Runs of the work that began and did not finish. A run cut off by an orderly end of the program
  // does not count: only one that died with the process, or gave up.
  unsigned attempts = 0;
  // `store::lines_fingerprint` of the meeting when the recording ended (lines changed since are a
  // person's, not to be replaced); empty when not known.
  std::string lines;
  // For a recording whose live lines stop short of its tracks: where each track may hold speech they
  // lack.
  std::optional<refine::TailStarts> tail;
};

// None without a mark. A mark that cannot be read (an empty one of an older version) reads as no
// attempt and no fingerprint.
std::optional<UnrefinedMark> unrefined_mark(std::string_view meeting_id);
// Written whole; failures (and invalid ids) are ignored.
void mark_unrefined(std::string_view meeting_id, const UnrefinedMark& mark);
// As a stop marks it: with its lines as stored now.
void mark_unrefined(std::string_view meeting_id);
void unmark_unrefined(std::string_view meeting_id);
// The meetings marked, in file-name order.
std::vector<std::string> unrefined_meetings();

// At the stop of a recording with lines: marks it with its lines as stored now and runs step 2 on a
// thread of its own.
void hand_over(const AppHandlePtr& app, const std::string& meeting_id, const SessionSeams& seams);
// At a stop while the program ends, before the meeting is stored "ended" with these lines (`entries`):
// marks it for the next start, with where its tracks may hold what its live lines lack (the live
// decode's backlog is left to that start). False, and logged, when the mark cannot be written.
bool leave_for_next_start(const std::string& meeting_id, const Json& entries);

// The length of the meeting's recording in milliseconds: its longer track, by the whole samples in its
// file. None without both tracks.
std::optional<uint64_t> recorded_ms(std::string_view meeting_id);

// --- 2. The run ----------------------------------------------------------------------------------

// Refine, the tail past the live lines when the mark has one, then the tracks and the mark go once the
// transcript is complete (a recording in which nothing at all was said is removed); otherwise they
// stay and the run counts against the meeting. Then "refine-done", a sync soon, and the summary offer
// (or a reload of the main window's list). Blocks; never throws. Nothing is begun while the program
// ends.
void after_meeting(const AppHandlePtr& app, const std::string& meeting_id, const SessionSeams& seams);

// --- 3. The next start ---------------------------------------------------------------------------

// Runs of the work that may begin and not finish before a start-up stops trying: the meeting then
// keeps its live lines and its tracks, named in the log at every start.
inline constexpr unsigned REFINE_ATTEMPTS = 2;

struct Recovered {
  std::vector<std::string> refine;       // the meetings to refine now, newest first
  std::vector<std::string> keep_tracks;  // every meeting whose temporary tracks must not be swept
};

// Looks at every meeting file (by its file name, whatever it holds, also one the list leaves out or
// one that does not parse). Seals the tracks of every unfinished meeting to the samples on disk and
// ends a "live" document ("ended", with `endedAt` at its start plus the longer track's length). Tracks
// that cannot be sealed stay, marked, for the next start; a meeting whose tracks are gone is only
// ended. A "live" meeting of the browser extension is left alone while `extension_recording` says the
// extension records. None when the meetings cannot be listed (nobody can then tell whose tracks are
// whose).
std::optional<Recovered> recover_unfinished_meetings(const std::function<bool()>& extension_recording = {});

// Step 2 for each meeting, one after another in the order given, on a thread of its own. One
// meeting's failure never stops the others.
void finish_recovered_meetings(const AppHandlePtr& app, std::vector<std::string> meeting_ids,
                               const SessionSeams& seams);

// --- 4. The end of the program -------------------------------------------------------------------

// From now on no run begins, and the attempts of the runs under way are taken back. Called by the
// program's one ending path before the process ends; later calls do nothing more.
void end_after_meeting_work();
// The same on a thread of its own, waited for at most `bound`: its writes may never end (a disk that
// stopped answering), and neither may a write under way that holds the marks. False when it has not
// ended by then. A later call waits, as long as its own bound, for the work the first one began.
bool end_after_meeting_work(std::chrono::milliseconds bound);

// True once no post-meeting thread of this process runs, waiting at most `bound` (for tests, which must
// not free what a thread still uses).
bool after_meeting_idle(std::chrono::milliseconds bound);

namespace test_hooks {
// The program goes on after `end_after_meeting_work`, as if it had not begun to end (a test that ends
// the program in order and then goes on in the same process).
void forget_ending();
}  // namespace test_hooks

}  // namespace duvuzav::session
