// Meetings whose work after the recording (refine, then dropping the temporary tracks) has not
// finished yet. A small mark file beside the tracks says so; one that outlives its process tells the
// next start to do the work. It also keeps what that work must know after a restart: how the lines
// looked when the recording ended (lines changed since then are a person's, not to be replaced), where
// the live lines of a recording cut off by a crash stop, and how many runs of the work began and never
// finished (a refine that takes the process down with it is not tried for ever).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvuzav::store {

struct UnrefinedMark {
  // Runs of the work after the meeting that began and did not finish. A run cut off by an orderly end
  // of the program (quit, logout) does not count: only one that died with the process, or gave up.
  unsigned attempts = 0;
  // `lines_fingerprint` of the meeting when the recording ended (or when a start-up took up a
  // recording cut off by a crash); empty when not known.
  std::string lines;
  // For a recording cut off by a crash: the time (ms from its start) from which its tracks hold speech
  // the live lines may not have.
  std::optional<uint64_t> tail_from;
};

// At the stop of a recording with lines: marked, with the fingerprint of its lines as stored now.
// Failures (and invalid ids) are ignored.
void mark_unrefined(std::string_view meeting_id);
// The mark as given (written whole, so a kill never leaves half of one).
void mark_unrefined(std::string_view meeting_id, const UnrefinedMark& mark);
// None without a mark. A mark that cannot be read (an empty one of an older version) reads as no
// attempt and no fingerprint.
std::optional<UnrefinedMark> unrefined_mark(std::string_view meeting_id);
void unmark_unrefined(std::string_view meeting_id);
// The meetings marked, in file-name order.
std::vector<std::string> unrefined_meetings();

// A run of the work after the meeting begins: counts one more attempt and answers the mark (none
// without one, and then nothing is counted). Should the program end in order while the run goes on,
// the attempt is taken back at its exit; `unmark_unrefined` ends the run.
std::optional<UnrefinedMark> begin_refine_attempt(std::string_view meeting_id);
// The run ends without finishing (its tracks stay for the next start): the attempt stays counted.
void end_refine_attempt(std::string_view meeting_id);

}  // namespace duvuzav::store
