// Clean-up of decoded text: the typical failures of speech models on meeting audio (looped words
// and phrases, doubled texts, bracketed sound descriptions, music notes, letter runs, spelled-out Thai
// letters, subtitle and video-outro phrases). Applied in this order: collapse_repeats,
// collapse_long_repeats, dedupe_halves, clean.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace duvuzav::transcribe {

// Phrases that a model makes up from silence or music, tested in this order.
inline constexpr std::array<std::string_view, 11> HALLUCINATION_PHRASES = {
    "ขอบคุณที่รับชม",
    "ขอบคุณที่ติดตามชม",
    "โปรดติดตามตอนต่อไป",
    "ซับไตเติ้ล",
    "คำบรรยาย",
    "ติดตามช่อง",
    "กดไลค์",
    "subscribe",
    "thanks for watching",
    "thank you for watching",
    "subtitles by",
};

// Word n-grams (n = 1..4) repeated three or more times in a row are kept once; a single dangling
// word after the last repetition that starts one of the repeated words is dropped.
std::string collapse_repeats(std::string_view text);
// Runs of 10 or more characters repeated with a separator of up to 6 characters are kept once, and a
// broken-off copy at the end is cut.
std::string collapse_long_repeats(std::string_view text);
// A text made of two equal halves (by words or by characters) becomes its first half.
std::string dedupe_halves(std::string_view text);
// Whether a quarter or more of the words are single Thai letters (a spelled-out alphabet).
bool spelled_out_thai(std::string_view text);
// Removes bracketed text, music notes and character runs and normalises whitespace; none when the
// text is spelled-out letters, too short, or a hallucination phrase.
std::optional<std::string> clean(std::string_view text);

}  // namespace duvuzav::transcribe
