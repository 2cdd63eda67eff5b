/*
 * Tests the full transcription pass in two layers. The first layer covers pure helpers: merging
 * voice-activity regions into decoding windows, building each window's prompt, deciding whether
 * beam search stays on, and turning decoded segments into timed lines. The second layer runs the
 * real model through transcribe_recording. RealPass supplies the model and detector path and fixes
 * the decoder thread count. The real-model tests skip when their audio fixtures are absent. The
 * auto-language test also checks the order in which scoring and window callbacks arrive.
 */
#include "speech/full_pass.h"

#include <gtest/gtest.h>

#include <tuple>

#include "core/text.h"
#include "model_fixtures.h"
#include "support/fakes.h"

namespace duvuzav::transcribe {
namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;
using Timed = std::tuple<std::string, uint64_t, uint64_t>;

// Flattens lines into text/start/end tuples, so EXPECT_EQ compares whole sequences and prints a
// readable mismatch.
std::vector<Timed> timed(const std::vector<Line>& lines) {
  std::vector<Timed> out;
  for (const Line& line : lines) out.emplace_back(line.text, line.start, line.end);
  return out;
}

// Decodes the text to code points first, then tests for the Thai block U+0E00 to U+0E7F.
bool has_thai(std::string_view text) {
  return std::ranges::any_of(text::decode(text), [](char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; });
}
// Checks raw bytes for ASCII letters only, so the bytes of Thai or Cyrillic text never count as
// Latin.
bool has_latin(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Ranges are 16 kHz sample offsets. A gap of 30400 samples (1.9 s) merges and one of 32000 (2.0 s)
// does not. Overlaps merge. A merged window may span exactly 400000 samples (25 s) but not one
// sample more. An empty input gives no windows.
TEST(Windows, RegionsMergeAcrossShortGapsUpToTwentyFiveSeconds) {
  struct Case {
    Ranges regions, windows;
  } cases[] = {
      {{{0, 16000}, {16000 + 30400, 64000}}, {{0, 64000}}},                   // 1.9 s apart
      {{{0, 16000}, {16000 + 32000, 64000}}, {{0, 16000}, {48000, 64000}}},  // 2.0 s apart
      {{{0, 100000}, {90000, 120000}}, {{0, 120000}}},                       // overlapping
      {{{0, 390000}, {395000, 400000}}, {{0, 400000}}},                      // exactly 25 s
      {{{0, 390000}, {395000, 400001}}, {{0, 390000}, {395000, 400001}}},    // one sample over
      {{{0, 16000}, {20000, 30000}, {400001, 410000}}, {{0, 30000}, {400001, 410000}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_windows(c.regions), c.windows);
}

TEST(Windows, PromptIsVocabularyAndTheTailOfTheCurrentLanguageRun) {
  // The third argument is where the current language run begins; lines before it never enter the
  // prompt. From index 0 the first of the four lines is still left out, so here the tail holds the
  // last three.
  std::vector<Line> lines = {{"one", 0, 1}, {"two", 1, 2}, {"three", 2, 3}, {"four", 3, 4}};
  EXPECT_EQ(window_prompt("Duvuzav", lines, 0), "Duvuzav two three four");
  EXPECT_EQ(window_prompt("", lines, 3), "four");
  EXPECT_EQ(window_prompt("Duvuzav", lines, 4), "Duvuzav");  // a new run: vocabulary only
  EXPECT_EQ(window_prompt("", lines, 4), "");
  // A vocabulary of only spaces counts as none.
  EXPECT_EQ(window_prompt("  ", {}, 0), "");

  std::string thai_line;
  for (int i = 0; i < 50; ++i) thai_line += "ประชุม";  // 300 characters
  std::vector<Line> long_lines = {{thai_line, 0, 1}};
  std::string prompt = window_prompt("งบ", long_lines, 0);
  // Counted in characters, not bytes: 2 for the vocabulary, 1 separating space and 120 from the
  // line. A long line is therefore cut from its start, keeping its end.
  EXPECT_EQ(text::char_count(prompt), 2u + 1u + 120u);
  EXPECT_TRUE(prompt.ends_with("ประชุม"));
}

TEST(Windows, BeamStaysWhileDecodingRunsFourTimesFasterThanTheAudio) {
  // The first argument counts 16 kHz samples and the second is seconds spent decoding. Just over
  // 30 s of audio has a limit of a quarter, 7.5 s, so 7.51 drops the beam. 1600000 samples is 100
  // s, allowing 25 s.
  EXPECT_TRUE(keeps_beam(480000, 1000.0));  // not judged before 30 s of audio
  EXPECT_TRUE(keeps_beam(480001, 7.5));
  EXPECT_FALSE(keeps_beam(480001, 7.51));
  EXPECT_TRUE(keeps_beam(1600000, 25.0));
  EXPECT_FALSE(keeps_beam(1600000, 25.1));
}

TEST(Windows, SegmentsBecomeTimedCleanLinesWithoutRepeats) {
  auto segment = [](std::string text, int64_t t0, int64_t t1, float no_speech = 0.1f, float confidence = 0.9f) {
    // DecodedSegment takes text, no-speech probability, confidence, then start and end, so the
    // fields follow a different order from this lambda's parameters.
    return DecodedSegment{std::move(text), no_speech, confidence, t0, t1};
  };
  std::vector<Line> lines = {{"earlier line", 0, 900}};
  std::vector<DecodedSegment> segments = {
      segment(" earlier line ", 0, 100),       // equal to the line before
      segment("the budget is ready", -5, 250),  // a negative start is the window start
      segment("the budget is ready!", 250, 300),
      segment("ok ok ok ok fine", 300, 400),
      segment("quiet", 400, 450, 0.7f),
      segment("unsure", 400, 450, 0.1f, 0.3f),
      segment("Привет", 450, 500),
      segment("thanks for watching", 500, 600),
  };
  add_window_lines(lines, segments, "en", 48000);  // the window starts at 3 s
  // Segment times are hundredths of a second added to the window start: 250 becomes 3000 + 2500 =
  // 5500 ms, and -5 becomes 3000. The trimmed repeat, the variant ending in "!", the high
  // no-speech and low-confidence segments, the Cyrillic one and the closing phrase all yield no
  // line. "ok ok ok ok fine" keeps one "ok".
  std::vector<Timed> expected = {{"earlier line", 0, 900}, {"the budget is ready", 3000, 5500}, {"ok fine", 6000, 7000}};
  EXPECT_EQ(timed(lines), expected);
}

struct RealPass : test::RealModelTest {
  // The pass at two decoder threads: test binaries run side by side.
  Result<std::vector<Line>> pass(std::span<const float> samples, std::string_view language,
                                 const std::filesystem::path& vad, std::string_view vocabulary,
                                 const Progress& progress) {
    return transcribe::transcribe_recording(model, samples, language, vad, vocabulary, progress, 2);
  }
};

TEST_F(RealPass, EnglishRecordingGivesOrderedTimedLines) {
  FIXTURE_OR_SKIP(sample_path, test::english_sample);
  std::vector<float> samples = test::fixture_samples(sample_path);
  std::vector<float> fractions;
  auto lines = pass(samples, "en", vad_path, "Wikipedia", [&](float fraction) {
    fractions.push_back(fraction);
    return true;
  });
  ASSERT_TRUE(lines) << lines.error().full();
  ASSERT_GE(lines->size(), 3u);
  // 16000 samples per second, so samples × 1000 / 16000 is the length in ms; line ends may run up
  // to one second past it.
  uint64_t duration_ms = samples.size() * 1000 / 16000;
  std::string all;
  for (size_t i = 0; i < lines->size(); ++i) {
    const Line& line = (*lines)[i];
    EXPECT_LE(line.start, line.end);
    EXPECT_LE(line.end, duration_ms + 1000);
    if (i > 0) {
      // Line starts never go backwards.
      EXPECT_LE((*lines)[i - 1].start, line.start);
    }
    all += line.text + " ";
  }
  std::string lower = text::to_lower(all);
  // A stem, so any ending of the word matches.
  for (std::string_view word : {"rule", "wikipedia", "improv"}) EXPECT_NE(lower.find(word), std::string::npos) << word << ": " << all;
  ASSERT_GE(fractions.size(), 2u);
  // The last progress report is exactly 1.0, and the reports never decrease.
  EXPECT_EQ(fractions.back(), 1.0f);
  EXPECT_TRUE(std::ranges::is_sorted(fractions));
}

TEST_F(RealPass, AutoLanguageGivesEachWindowItsLanguageScoredAFewWindowsAhead) {
  FIXTURE_OR_SKIP(english_path, test::english_sentence);
  FIXTURE_OR_SKIP(thai_path, test::thai_sentence);
  std::vector<float> english = test::fixture_samples(english_path), thai = test::fixture_samples(thai_path);
  // Six windows, so that scoring every language first and scoring a few ahead differ.
  std::vector<float> samples = test::with_pauses({thai, english, thai, english, thai, english}, 3.0f);
  // Start of piece n in ms: the pieces alternate Thai at even indices and English at odd ones.
  // Each earlier piece is followed by a 3 s pause of 48000 samples.
  auto starts_ms = [&](size_t piece) {
    uint64_t at = 0;
    for (size_t i = 0; i < piece; ++i) at += (i % 2 == 1 ? english : thai).size() + 48000;
    return at * 1000 / 16000;
  };
  const uint64_t english_ms = english.size() * 1000 / 16000;

  // Windows are found first, so the overload taking them can be called; six sentences must give
  // six windows.
  Result<Windows> windows = find_windows(samples, vad_path).get();
  ASSERT_TRUE(windows) << windows.error().full();
  ASSERT_EQ(windows->size(), 6u);
  // What the pass tells, in order: a scoring ("s" and how far it reaches), then each window ("w").
  std::vector<std::string> told;
  auto lines = transcribe::transcribe_recording(
      model, samples, *windows, "auto", "",
      [&](float) {
        told.push_back("w");
        return true;
      },
      2, [&](size_t until) { told.push_back("s" + std::to_string(until)); });
  ASSERT_TRUE(lines) << lines.error().full();
  // Scoring reaches four windows ahead before the first one decodes. It then extends by one after
  // each of the next two windows until all six are scored, and the last four windows decode with
  // no more scoring.
  EXPECT_EQ(told, (std::vector<std::string>{"s4", "w", "s5", "w", "s6", "w", "w", "w", "w", "w"}));

  size_t english_lines = 0, thai_lines = 0;
  for (const Line& line : *lines) {
    bool inside = false;
    // A line counts as English when it starts inside an English piece, or up to 500 ms before one.
    for (size_t piece : {1u, 3u, 5u}) inside |= line.start + 500 >= starts_ms(piece) && line.start < starts_ms(piece) + english_ms;
    if (inside) {
      EXPECT_TRUE(has_latin(line.text) && !has_thai(line.text)) << line.start << " " << line.text;
      ++english_lines;
    } else {
      EXPECT_TRUE(has_thai(line.text)) << line.start << " " << line.text;
      ++thai_lines;
    }
  }
  // There are three pieces of each language, so at least three lines of each are expected.
  EXPECT_GE(english_lines, 3u);
  EXPECT_GE(thai_lines, 3u);
}

TEST_F(RealPass, StopsBeforeDecodingAndFailsOnAMissingDetector) {
  FIXTURE_OR_SKIP(english_path, test::english_sentence);
  std::vector<float> samples = test::fixture_samples(english_path);
  int calls = 0;
  // Progress answering false on its first call stops the pass before any window decodes, with the
  // error text "stopped".
  auto stopped = pass(samples, "en", vad_path, "", [&](float) {
    ++calls;
    return false;
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().full(), "stopped");
  EXPECT_EQ(calls, 1);

  test::TempDir dir;
  // A detector path that does not exist makes the pass fail.
  auto no_detector = pass(samples, "en", dir / "missing.bin", "", [](float) { return true; });
  ASSERT_FALSE(no_detector);

  std::vector<float> fractions;
  // Five seconds of zeros gives no windows, so the only progress call is the final 1.0 and the
  // result is an empty success.
  auto silent = pass(std::vector<float>(5 * 16000, 0.0f), "auto", vad_path, "", [&](float f) {
    fractions.push_back(f);
    return false;  // the final call's answer is ignored
  });
  ASSERT_TRUE(silent) << silent.error().full();
  EXPECT_TRUE(silent->empty());
  EXPECT_EQ(fractions, std::vector<float>{1.0f});
}

}  // namespace
}  // namespace duvuzav::transcribe
