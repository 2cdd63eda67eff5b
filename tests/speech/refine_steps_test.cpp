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

TEST(RefineSteps, ProgressRunsAcrossBothTracksAndAsksForGamesBeforeEveryWindow) {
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
  progress.next_pass(100);
  EXPECT_TRUE(progress.step(0.5f, 200, report, no_game));
  EXPECT_EQ(reported, (std::vector<float>{50.0f / 300, 200.0f / 300}));
  EXPECT_EQ(waits, 2);
}

TEST(RefineSteps, TheTimeRuleProjectsTheRestAtTheDecodesPace) {
  EXPECT_TRUE(within_time(0.03f, 1e9, {1e9, 0.01}));  // never judged up to 3 %
  EXPECT_TRUE(within_time(0.5f, 600.0, {600.0, 0.5}));
  EXPECT_FALSE(within_time(0.5f, 600.1, {600.1, 0.5}));
  EXPECT_TRUE(within_time(0.1f, 1000.0, {}));  // nothing timed yet: only what was spent counts
  EXPECT_FALSE(within_time(0.1f, 1200.1, {}));
}

// A refine of two tracks of `windows` windows each, on a clock of its own: before each pass's first
// window a step of `once` seconds (the model's load, the track's voice-activity step), each window
// `window` seconds of decoding, a game in front for `game` seconds before the first track's middle
// window. Answers the overall fraction at which the time rule stopped it, or none.
std::optional<float> run_refine(double once, double window, double game, int windows = 100) {
  using namespace std::chrono;
  auto now = steady_clock::time_point{};
  auto pass_time = [&](double seconds) { now += duration_cast<steady_clock::duration>(duration<double>(seconds)); };
  Progress progress;
  progress.clock = [&] { return now; };
  progress.start = now;
  progress.total = float(2 * windows);
  GameWait wait = [] { return steady_clock::duration::zero(); };
  GameWait game_wait = [&] {
    pass_time(game);
    return duration_cast<steady_clock::duration>(duration<double>(game));
  };
  float at = 0;
  auto report = [&](float f) { at = f; };
  for (int track = 0; track < 2; ++track) {
    progress.next_pass(uint64_t(track * windows));
    pass_time(once);
    for (int i = 0; i <= windows; ++i) {
      const bool game_now = track == 0 && i == windows / 2 && game > 0;
      if (!progress.step(float(i) / float(windows), uint64_t(windows), report, game_now ? game_wait : wait) &&
          i < windows)
        return at;
      pass_time(window);
    }
  }
  return std::nullopt;
}

TEST(RefineSteps, StepsThatHappenOnceNeverStopARefineThatFinishesInTime) {
  struct Case {
    double once, window, game;
    bool stops;
  } cases[] = {
      // 44 s before each track's first window, 200 windows of 5 s: 1088 s in all.
      {44, 5.0, 0, false},
      // A model loaded from a slow disk in 5 minutes, quick windows: 1000 s.
      {300, 2.0, 0, false},
      // A game in front for an hour halfway through.
      {44, 5.0, 3600, false},
      // The decode itself takes 1300 s: stopped just past 3 %, whatever came once before it.
      {0, 6.5, 0, true},
      {44, 6.5, 0, true},
      // What happens once, with the decode, does come to more than 20 minutes.
      {400, 2.5, 0, true},
  };
  for (const Case& c : cases) {
    std::optional<float> stopped = run_refine(c.once, c.window, c.game);
    SCOPED_TRACE(testing::Message() << c.once << " s once, " << c.window << " s a window");
    EXPECT_EQ(stopped.has_value(), c.stops);
    if (stopped && c.once < 100) {
      EXPECT_GT(*stopped, 0.03f);
      EXPECT_LT(*stopped, 0.05f);
    }
  }
}

}  // namespace
}  // namespace duvuzav::refine
