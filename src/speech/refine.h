// The post-meeting refine: both recorded tracks of a meeting are transcribed again with the
// whole-recording pass, labelled with the two speaker names, cleared of microphone lines that only
// echo the other side, merged into paragraphs, and put in place of the live transcript unless the
// result is much shorter than the live text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "speech/chunk.h"
#include "speech/refine_time.h"
#include "store/meetings.h"

namespace duvuzav::refine {

// Re-transcribes the meeting's tracks and replaces its transcript. True when the transcript was
// replaced; false when the meeting or its tracks are gone, the live text was kept, or its lines were
// changed since the recording ended (an edit, a deleted line, a renamed speaker: those stay, and
// nothing is written). `progress` receives the overall fraction done (0..1). Blocks, also while a
// full-screen game is in front. The tracks are left as they are.
// `ended_lines`: the `store::lines_fingerprint` of the lines as the recording left them; empty: the
// lines as read now.
Result<bool> refine(std::string_view meeting_id, std::string_view ended_lines,
                    const std::function<void(float)>& progress);

struct TailStarts {
  uint64_t mic_ms = 0;
  uint64_t others_ms = 0;
  bool operator==(const TailStarts&) const = default;
};
// Where each track may hold speech the live lines lack: from the start of that track's last live line
// (the microphone track's lines carry `me_label`, the speaker track's `others_label`; a track without
// live lines from 0). Lines of any other speaker belong to neither track.
TailStarts tail_starts(const Json& meeting, std::string_view me_label, std::string_view others_label);

// For a recording cut off by a crash, whose live lines end seconds before its tracks do: transcribes
// each track from its start in `from` to its end and adds what was said there among the meeting's
// lines, in time order, leaving out what the track's live lines already hold. Answers the number of
// lines added (none when the meeting or its tracks are gone, or nothing more was said).
Result<size_t> transcribe_tail(std::string_view meeting_id, TailStarts from, const std::function<void(float)>& progress);

// --- waiting for full-screen games ---

// Recognition cannot look at the screen itself: the application sets the recording subsystem's wait
// for full-screen games here. Until then (and after a reset with an empty function) no game is ever
// in front.
void set_game_wait(GameWait wait);

// --- the steps, for tests ---

// One line of a track with its speaker label.
struct LabelledLine {
  std::string speaker;
  transcribe::Line line;
};

// The language the model is chosen for: the settings' language, or for "auto" the meeting's own
// `language` when it is a text, else "th".
std::string model_language(std::string_view settings_language, const Json& meeting);
// The English model when the language is "en" and its file is there; the Thai model otherwise.
std::string_view model_for(std::string_view language, bool english_ready);

// Removes the microphone lines that echo a speaker line: starts at most 4999 ms apart and a likeness,
// weighted by the ratio of their lengths, above 0.6.
void remove_echo_lines(std::span<const transcribe::Line> speaker, std::vector<transcribe::Line>& mic);
// Speaker lines then microphone lines, labelled, in start order (speaker first on equal starts).
std::vector<LabelledLine> in_order(std::vector<transcribe::Line> speaker, std::string_view speaker_label,
                                   std::vector<transcribe::Line> mic, std::string_view mic_label);
// Consecutive lines of one speaker become one paragraph while the gap stays under 4 s and the text
// under 600 characters. Each paragraph keeps its first start and the latest end.
std::vector<LabelledLine> merge_paragraphs(std::span<const LabelledLine> lines);
// Whether a refined text of `refined` non-blank characters is too short to replace `live` ones:
// no text at all, or less than 40 % of the live count.
bool keeps_live(size_t paragraphs, uint64_t refined, uint64_t live);
// "r" + start in milliseconds + "-" + index.
std::string entry_id(uint64_t start, size_t index);
std::vector<store::Entry> entries(std::span<const LabelledLine> paragraphs);
// Non-blank characters of the texts.
uint64_t non_blank_chars(std::string_view text);

// What a track heard from the start of its last live line adds to the track's live lines (their texts
// in time order): the longest stretch at the start of the heard text that the last live line holds is
// left out, across heard line boundaries and with a few characters differing (a live decode words and
// splits speech its own way). The stretch may follow a few words the live decode missed; those stay.
// Earlier live lines are before the heard text: what repeats them is new speech. Compared on
// lower-cased letters and digits, so it works for Thai without spaces; only whole words are left out,
// by the word breaks of the text (a word cut by a few letters of an English ending goes whole, other
// words cut stay whole). A heard line covered in part keeps its new parts, each with its share of the
// line's time. The heard lines stay whole when the last live line does not plainly hold their start,
// or holds no whole word of it.
std::vector<transcribe::Line> without_live_text(std::span<const std::string> live, std::vector<transcribe::Line> heard);
// The lines a tail adds: each track's heard lines (times from the meeting's start, each track from its
// start in `tail_starts`) without the echo of the other side (heard or live) and without what the
// track's own last live line holds, labelled, merged into paragraphs and in time order.
std::vector<LabelledLine> tail_lines(const Json& meeting, std::vector<transcribe::Line> speaker,
                                     std::string_view speaker_label, std::vector<transcribe::Line> mic,
                                     std::string_view mic_label);

}  // namespace duvuzav::refine
