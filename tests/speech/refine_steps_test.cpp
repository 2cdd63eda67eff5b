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

TEST(RefineSteps, ProgressRunsOverTheWindowsOfBothPassesAndAsksForGamesBeforeEveryWindow) {
  Progress progress;
  progress.start();
  // 100 samples of speaker windows, 200 of microphone windows.
  progress.plan({{{100}, false}, {{50, 150}, false}});
  std::vector<float> reported;
  auto report = [&](float f) { reported.push_back(f); };
  int waits = 0;
  GameWait no_game = [&] {
    ++waits;
    return std::chrono::steady_clock::duration::zero();
  };
  for (int pass = 0, steps = 2; pass < 2; ++pass, ++steps) {
    progress.begin_pass();
    for (int i = 0; i < steps; ++i) EXPECT_TRUE(progress.step(report, no_game));
  }
  EXPECT_EQ(reported, (std::vector<float>{0, 100.0f / 300, 100.0f / 300, 150.0f / 300, 1}));
  EXPECT_EQ(waits, 5);
}

TEST(RefineSteps, AWindowsCostIsFittedPerWindowAndPerSecond) {
  constexpr uint64_t second = 16000;
  DecodeTimes times;
  EXPECT_EQ(times.estimate(25 * second), 0);
  // Windows of one length: a shorter one costs at least its share, a longer one at least as much.
  times.add(20 * second, 10);
  times.add(20 * second, 10);
  EXPECT_DOUBLE_EQ(times.estimate(5 * second), 2.5);
  EXPECT_DOUBLE_EQ(times.estimate(25 * second), 10);
  // Lengths apart tell the two parts: 5 s a window and 0.25 s a second.
  times.add(4 * second, 6);
  EXPECT_NEAR(times.estimate(second), 5.25, 1e-9);
  EXPECT_NEAR(times.estimate(24 * second), 11, 1e-9);
}

TEST(RefineSteps, TheTimeRuleWeighsWhatWasSpentAndTheRestProjected) {
  EXPECT_TRUE(within_time(0.03f, 1e9, 1e9));  // never judged up to 3 %
  EXPECT_TRUE(within_time(0.5f, 600.0, 600.0));
  EXPECT_FALSE(within_time(0.5f, 600.1, 600.0));
  EXPECT_FALSE(within_time(0.04f, 0.0, 1200.1));
}

// A meeting's windows (lengths in seconds) and what its refine costs on one machine.
struct Refine {
  std::string name;
  std::vector<double> speaker, mic;
  double per_window = 0, per_second = 0;  // of a decoded window
  double first_window = 0;                // more for the speaker pass's first window
  double scoring = 0;                     // each window's language ("auto"), 0: the language is set
  double before = 0;                      // the rest of the voice-activity steps after the model's load
};

std::vector<double> windows_of(std::initializer_list<double> cycle, double seconds) {
  std::vector<double> out;
  for (double total = 0; total < seconds;)
    for (double w : cycle) {
      out.push_back(w);
      total += w;
    }
  return out;
}

// Runs the refine on a clock of its own, every cost times `scale`. Answers the active seconds at which
// the time rule stopped it, or none when it finished; `total` gets what the whole refine takes, `tenth`
// the seconds by which a tenth of the windows' audio was decoded.
std::optional<double> run_refine(const Refine& r, double scale, double* total = nullptr, double* tenth = nullptr) {
  using namespace std::chrono;
  auto now = steady_clock::time_point{};
  double elapsed = 0;
  auto pass_time = [&](double seconds) {
    now += duration_cast<steady_clock::duration>(duration<double>(seconds * scale));
    elapsed += seconds * scale;
  };
  auto samples = [](const std::vector<double>& windows) {
    std::vector<uint64_t> out;
    for (double w : windows) out.push_back(uint64_t(w * 16000));
    return out;
  };
  Progress progress([&] { return now; });
  progress.start();
  progress.plan({{samples(r.speaker), r.scoring > 0}, {samples(r.mic), r.scoring > 0}});
  pass_time(r.before);
  GameWait no_game = [] { return steady_clock::duration::zero(); };
  double audio = 0, decoded = 0;
  for (double w : r.speaker) audio += w;
  for (double w : r.mic) audio += w;
  std::optional<double> stopped;
  for (const std::vector<double>* windows : {&r.speaker, &r.mic}) {
    progress.begin_pass();
    size_t scored = 0;
    for (size_t i = 0; i < windows->size(); ++i) {
      // Languages are scored three windows ahead of the decoding.
      if (r.scoring > 0 && scored < std::min(windows->size(), i + 4)) {
        const size_t until = std::min(windows->size(), i + 4);
        progress.scoring(until);
        for (; scored < until; ++scored)
          if ((*windows)[scored] >= 1.5) pass_time(r.scoring);
      }
      if (!progress.step({}, no_game) && !stopped) stopped = elapsed;
      pass_time(r.per_window + r.per_second * (*windows)[i] + (windows == &r.speaker && i == 0 ? r.first_window : 0));
      decoded += (*windows)[i];
      if (tenth && decoded >= audio / 10 && *tenth == 0) *tenth = elapsed;
    }
    progress.step({}, no_game);
  }
  if (total) *total = elapsed;
  return stopped;
}

TEST(RefineSteps, ARefineIsStoppedOnlyWhenItsWorkComesToMoreThanTwentyMinutes) {
  const std::vector<double> dense = windows_of({25, 21, 24, 12, 25, 17, 9, 23}, 3600);
  const std::vector<double> sparse = windows_of({3}, 12 * 3);  // a short answer every 5 minutes
  const std::vector<double> half_hour = windows_of({25, 21, 24, 12, 25, 17, 9, 23}, 1800);
  const Refine cases[] = {
      {"speaker dense, microphone sparse", dense, sparse, 5.0, 0.1},
      {"speaker sparse, microphone dense", sparse, dense, 1.0, 0.2},
      {"both alike", half_hour, half_hour, 2.0, 0.2},
      {"a slow first window", dense, sparse, 5.0, 0.1, 120},
      {"languages scored", dense, sparse, 2.0, 0.1, 0, 3.0},
      {"languages scored, at most of the cost", dense, sparse, 0.5, 0.02, 0, 8.0},
      {"the microphone's many short noises", half_hour, windows_of({1}, 300), 5.0, 0.1},
      {"the voice-activity steps outlast the load", dense, sparse, 5.0, 0.1, 0, 0, 90},
  };
  for (const Refine& r : cases) {
    SCOPED_TRACE(r.name);
    double unit = 0;
    run_refine(r, 1.0, &unit);
    double total = 0;
    // 5 % under 20 minutes: finished.
    EXPECT_EQ(run_refine(r, 0.95 * 1200 / unit, &total), std::nullopt);
    EXPECT_NEAR(total, 1140, 1e-6);
    // 5 % over: stopped, as soon as the windows timed tell (before a tenth of the audio is decoded,
    // and early in the time it would take, scoring included).
    double tenth = 0, whole = 0;
    std::optional<double> stopped = run_refine(r, 1.05 * 1200 / unit, &whole, &tenth);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_LT(*stopped, tenth);
    EXPECT_LT(*stopped, whole / 8);
  }
}

}  // namespace
}  // namespace duvuzav::refine
