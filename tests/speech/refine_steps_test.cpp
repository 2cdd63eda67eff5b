// The refine's rules on given lines: echo removal, order, paragraphs, the guard, ids, model choice and
// the time rule.
#include <gtest/gtest.h>

#include "speech/refine.h"

namespace duvuzav::refine {
namespace {

using transcribe::Line;

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(RefineSteps, MicLinesEchoingTheSpeakerWithinFiveSecondsAreDropped) {
  std::vector<Line> speaker = {{"we will ship the new budget on friday", 10000, 13000}};
  struct Case {
    Line mic;
    bool kept;
  } cases[] = {
      {{"we will ship the new budget on friday", 14999, 16000}, false},  // 4999 ms away
      {{"we will ship the new budget on friday", 5001, 6000}, false},
      {{"we will ship the new budget on friday", 15000, 16000}, true},  // 5000 ms away
      {{"we will ship the new budget on friday.", 10000, 13000}, false},
      {{"budget", 10000, 11000}, true},  // alike, but far shorter: the length ratio weighs it down
      {{"something else entirely, thank you", 10000, 13000}, true},
  };
  for (const auto& c : cases) {
    std::vector<Line> mic = {c.mic};
    remove_echo_lines(speaker, mic);
    EXPECT_EQ(mic.size(), c.kept ? 1u : 0u) << c.mic.text << " at " << c.mic.start;
  }
}

TEST(RefineSteps, LinesAreOrderedSpeakerFirstAndMergedIntoParagraphs) {
  std::vector<Line> speaker = {{"b", 1000, 2000}, {"c", 5999, 7000}, {"e", 11000, 12000}};
  std::vector<Line> mic = {{"a", 0, 500}, {"d", 7000, 8000}, {"x", 11000, 11500}};
  auto ordered = in_order(speaker, "others", mic, "me");
  std::vector<std::string> texts;
  for (const auto& line : ordered) texts.push_back(line.speaker + ":" + line.line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"me:a", "others:b", "others:c", "me:d", "others:e", "me:x"}));

  // b and c are 3999 ms apart and merge; the paragraph keeps b's start and takes c's end.
  auto paragraphs = merge_paragraphs(ordered);
  ASSERT_EQ(paragraphs.size(), 5u);
  EXPECT_EQ(paragraphs[1].line.text, "b c");
  EXPECT_EQ(paragraphs[1].line.start, 1000u);
  EXPECT_EQ(paragraphs[1].line.end, 7000u);

  std::vector<LabelledLine> apart = {{"me", {"one", 0, 1000}}, {"me", {"two", 5000, 6000}}};  // 4000 ms
  EXPECT_EQ(merge_paragraphs(apart).size(), 2u);
  std::vector<LabelledLine> overlapping = {{"me", {"one", 0, 9000}}, {"me", {"two", 2000, 3000}}};
  auto merged = merge_paragraphs(overlapping);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].line.end, 9000u);

  // Characters, not bytes: 300 Thai characters each make 600 together, which is not below 600.
  std::vector<LabelledLine> long_lines = {{"me", {repeat("ก", 300), 0, 1000}}, {"me", {repeat("ข", 300), 1000, 2000}}};
  EXPECT_EQ(merge_paragraphs(long_lines).size(), 2u);
  long_lines[1].line.text = repeat("ข", 299);
  EXPECT_EQ(merge_paragraphs(long_lines).size(), 1u);
}

TEST(RefineSteps, GuardIdsAndEntries) {
  EXPECT_FALSE(keeps_live(1, 40, 100));  // exactly 40 %
  EXPECT_TRUE(keeps_live(1, 39, 100));
  EXPECT_FALSE(keeps_live(1, 4, 10));
  EXPECT_TRUE(keeps_live(0, 0, 0));  // no paragraph
  EXPECT_FALSE(keeps_live(1, 1, 0));
  EXPECT_EQ(non_blank_chars(" สวัสดี ครับ\u3000a\n"), 11u);

  std::vector<LabelledLine> paragraphs = {{"ผู้เข้าประชุม", {"hello", 0, 900}}, {"ฉัน", {"hi", 12340, 13000}}};
  auto made = entries(paragraphs);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].id, "r0-0");
  EXPECT_EQ(made[1].id, "r12340-1");
  EXPECT_EQ(made[1].speaker, "ฉัน");
  EXPECT_EQ(made[1].t, 12340u);
  EXPECT_EQ(made[1].text, "hi");
}

TEST(RefineSteps, ModelFollowsTheSettingsOrTheMeetingLanguage) {
  EXPECT_EQ(model_language("en", Json{{"language", "th"}}), "en");
  EXPECT_EQ(model_language("auto", Json{{"language", "en"}}), "en");
  EXPECT_EQ(model_language("auto", Json{{"language", 5}}), "th");
  EXPECT_EQ(model_language("auto", Json::object()), "th");
  EXPECT_EQ(model_for("en", true), "large-v3-turbo-q5_0");
  EXPECT_EQ(model_for("en", false), "typhoon-turbo-q5_0");
  EXPECT_EQ(model_for("th", true), "typhoon-turbo-q5_0");
}

TEST(RefineSteps, TimeRuleAndProgressAcrossBothTracks) {
  EXPECT_TRUE(within_time(0.03f, 1e9));  // never judged up to 3 %
  EXPECT_TRUE(within_time(0.5f, 600.0));
  EXPECT_FALSE(within_time(0.5f, 600.1));

  Progress progress;
  progress.total = 300;  // 100 speaker samples, 200 microphone samples
  std::vector<float> reported;
  auto report = [&](float f) { reported.push_back(f); };
  int waits = 0;
  GameWait no_game = [&] {
    ++waits;
    return std::chrono::steady_clock::duration::zero();
  };
  EXPECT_TRUE(progress.step(0.5f, 100, report, no_game));
  progress.done = 100;
  EXPECT_TRUE(progress.step(0.5f, 200, report, no_game));
  EXPECT_EQ(reported, (std::vector<float>{50.0f / 300, 200.0f / 300}));
  EXPECT_EQ(waits, 2);  // the games are asked before every window

  // Slow work stops the pass once past 3 %, unless the time went to waiting for a game.
  progress.start -= std::chrono::minutes(30);
  EXPECT_FALSE(progress.step(0.5f, 200, report, no_game));
  GameWait long_game = [] { return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::minutes(29)); };
  EXPECT_TRUE(progress.step(0.5f, 200, report, long_game));
}

}  // namespace
}  // namespace duvuzav::refine
