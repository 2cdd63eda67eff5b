/*
 * Checks the transcript text cleaners from speech/clean.h against tables of input and expected
 * output, covering repeat collapsing, halving of doubled text and the cleaner that may reject a
 * line outright. Each row is checked separately, and the input goes into the failure message so a
 * failing row names itself.
 */
#include <gtest/gtest.h>

#include <optional>

#include "speech/clean.h"

namespace duvuzav::transcribe {
namespace {

// Thai fixtures.
const std::string KRAP_STRETCHED = "ครับบบบบ";
const std::string KRAP = "ครับ";
const std::string THANKS_FOR_WATCHING_KRAP = "ขอบคุณที่รับชมครับ";
const std::string THREE_LETTERS = "ก ข ค";
const std::string LETTERS_AND_WORDS = "ก ข ค ง ประชุม วันนี้ เรื่อง งบ";
const std::string REPEAT_MARK = "ๆ";
// The words after the letters above: a plain sentence.
const std::string SENTENCE = "ประชุม วันนี้ เรื่อง งบ";

// One input and the exact string expected back.
struct TextCase {
  std::string in;
  std::string out;
};

// Going by the rows, two copies stay while three or more collapse to one. A trailing fragment that
// starts the looped word ("g") goes with the loop. Non-breaking and ideographic spaces count as
// whitespace, but a zero-width space does not.
TEST(CollapseRepeats, KeepsOneCopyOfLoopedWordGroups) {
  TextCase cases[] = {
      {"yes yes yes", "yes"},
      {"yes yes", "yes yes"},
      {"ok thank you thank you thank you", "ok thank you"},
      {"go on go on go on g", "go on"},  // dangling start of a repeated word
      {"na na na na banana", "na banana"},
      {"go on go on go on x", "go on x"},
      {"  yes\u00A0yes\u3000yes  and\tno  ", "yes and no"},
      {"a\u200Bb a\u200Bb a\u200Bb", "a\u200Bb"},  // a zero-width space is not whitespace
      {KRAP + " " + KRAP + " " + KRAP + " " + KRAP, KRAP},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_repeats(c.in), c.out) << c.in;
}

// Text under 20 characters only has its whitespace squeezed. A longer group keeps its first copy,
// even when a later copy is cut off ("starts no") or follows a hyphen.
TEST(CollapseLongRepeats, RemovesRepeatedAndBrokenOffCopies) {
  TextCase cases[] = {
      {"hello world! hello world! hello world! bye", "hello world! bye"},
      {"abcdefghij abcdefghij abcdefghij", "abcdefghij"},
      {"the meeting starts now, the meeting starts no", "the meeting starts now,"},
      {"  short   text  ", "short text"},  // under 20 characters: only whitespace
      {"abcdefghij-abcdefghij", "abcdefghij-"},
      {SENTENCE + " " + SENTENCE + " " + SENTENCE, SENTENCE},
      {"no repetition in this sentence at all", "no repetition in this sentence at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_long_repeats(c.in), c.out) << c.in;
}

// "ab ab" stays whole while "a b a b" is halved. A halved result comes back trimmed, but an
// unchanged input keeps its spaces.
TEST(DedupeHalves, KeepsTheFirstOfTwoEqualHalves) {
  TextCase cases[] = {
      {"a b a b", "a b"},
      {"hello hello", "hello"},
      {"abcdabcd", "abcd"},
      {"ab ab", "ab ab"},
      {"  abcdabcd ", "abcd"},
      {"abcdabce", "abcdabce"},
      {" a b c ", " a b c "},  // unchanged means untrimmed
      {SENTENCE + " " + SENTENCE, SENTENCE},
  };
  for (const auto& c : cases) EXPECT_EQ(dedupe_halves(c.in), c.out) << c.in;
}

TEST(Clean, RemovesNoiseAndRejectsNonSpeech) {
  // out is nullopt where clean rejects the whole input, such as bare noise tags, a single letter,
  // blanks or a closing phrase anywhere in the line.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"[Music] hello (laughs) \u266A", "hello"},
      {"[Music]", std::nullopt},
      {"so (unclosed and more", "so"},
      {"hi)) there", "hi there"},
      {"\uFF08laughs\uFF09 ok [a (b) c] fine", "ok fine"},
      {KRAP_STRETCHED, KRAP},
      {"555!!!!!", "555!"},
      {"55555", "55555"},
      {"hmm", "hmm"},
      {"a", std::nullopt},
      {"   ", std::nullopt},
      {"Thanks for watching!", std::nullopt},
      {"ok thanks for watching", std::nullopt},
      {"subtitles by someone nice", "subtitles by someone nice"},
      {"SUBSCRIBE!!", std::nullopt},
      {THANKS_FOR_WATCHING_KRAP, std::nullopt},  // four characters longer after normalisation
      {THREE_LETTERS, std::nullopt},
      {LETTERS_AND_WORDS, std::nullopt},  // 4 of 8 words are letters
      {REPEAT_MARK, std::nullopt},
      {SENTENCE + " " + REPEAT_MARK, SENTENCE + " " + REPEAT_MARK},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace duvuzav::transcribe
