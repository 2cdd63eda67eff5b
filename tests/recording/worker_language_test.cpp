#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording/worker_harness.h"
#include "speech/model_catalog.h"
#include "store/meetings.h"

namespace duvuzav {
namespace {

using testing::ElementsAre;

class WorkerLanguage : public testing::Test {
 protected:
  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
  }
};

// Seven speaker utterances 3 s apart (voices 210..270); the first sounds Thai, the others English.
const std::map<int, std::string> TEXTS = {{210, "zero"}, {220, "one"},  {230, "two"}, {240, "three"},
                                          {250, "four"}, {260, "five"}, {270, "six"}};
const std::map<int, float> SHARES = {{210, 0.1f}, {220, 0.9f}, {230, 0.8f}, {240, 0.9f},
                                     {250, 0.7f}, {260, 0.95f}, {270, 0.9f}};

void seven_utterances(test::FakeWorld& world) {
  for (int k = 0; k < 7; ++k) world.audio[1].speech(1.0 + 3 * k, 2.0 + 3 * k, 0.21f + 0.01f * k);
  world.audio[1].until(24);
  world.stop_after_end(0);
}

TEST_F(WorkerLanguage, ASwitchRedoesTheLinesSinceTheSwitchPointWithTheNewModel) {
  // Votes: Thai, then English five times; the sixth vote (5 of 6 English) switches at "five". The
  // switch point is the start of the oldest English vote ("one").
  struct Case {
    const char* name;
    bool english_ready;
    bool open_fails;
    std::vector<std::string> lines;
    std::string log_tail;
    int fetches;
  } cases[] = {
      {"English model on disk",
       true,
       false,
       {"th:zero", "en:one", "en:two", "en:three", "en:four", "en:five", "en:six"},
       "[lang] now on large-v3-turbo-q5_0\n",
       0},
      {"English model still downloading: the Thai model decodes English until it is there",
       false,
       false,
       {"th:zero", "th:one", "th:two", "th:three", "th:four", "th:five", "en:six"},
       "[lang] now on large-v3-turbo-q5_0\n",
       1},
      {"English model fails to load",
       true,
       true,
       {"th:zero", "th:one", "th:two", "th:three", "th:four", "th:five", "th:six"},
       "[lang] could not load large-v3-turbo-q5_0: broken model\n"
       "[lang] could not load large-v3-turbo-q5_0: broken model\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clear_data_dir();
    test::FakeWorld world;
    seven_utterances(world);
    world.english_ready = c.english_ready;
    // A download that finishes between the switch and the last utterance.
    world.on_tick = [&](uint64_t elapsed) {
      if (elapsed > 19000) world.english_ready = true;
    };
    std::vector<std::pair<std::filesystem::path, std::string>> opened;
    std::vector<std::string> new_languages;
    world.open_decoder = [&](const std::filesystem::path& model,
                             std::string_view language) -> Result<session::DecoderPtr> {
      opened.emplace_back(model, language);
      if (c.open_fails) return fail(Error("broken model"));
      auto made = world.decoder(TEXTS);
      made->name = "en:";
      made->shares = SHARES;
      made->language = language;
      return made;
    };
    test::LoopRun run(world, "auto");
    run.context.settings.vocabulary = " words ";
    auto thai = world.decoder(TEXTS);
    thai->name = "th:";
    thai->shares = SHARES;
    auto thai_calls = thai->calls;
    testing::internal::CaptureStderr();
    run.run(std::move(thai));
    std::string log = testing::internal::GetCapturedStderr();

    auto lines = run.lines();
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    EXPECT_EQ(texts, c.lines);
    // Counters: 1..5 for the first lines, 6..9 for the redone "one".."four", then 10 and 11.
    ASSERT_EQ(lines.size(), 7u);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_THAT(lines[i].id, testing::EndsWith("-" + std::to_string(i + 5)));

    // The lines since the switch point were taken back one by one, in list order, before the redo.
    std::vector<std::string> removed, before_switch;
    for (const auto& event : run.app->events) {
      if (event.name == "transcript-remove") removed.push_back(event.payload->get<std::string>());
      if (event.name == "transcript" && removed.empty()) before_switch.push_back((*event.payload)["id"]);
    }
    ASSERT_EQ(before_switch.size(), 5u);
    EXPECT_EQ(removed, std::vector<std::string>(before_switch.begin() + 1, before_switch.end()));
    const uint64_t from = lines[1].t;
    EXPECT_EQ(log, std::format("[lang] meeting switched to en (lines since {} ms redone)\n", from) + c.log_tail);

    auto meeting = store::get_meeting("desktop-test");
    EXPECT_EQ((**meeting)["language"], "en");
    EXPECT_EQ((**meeting)["entries"].size(), 7u);
    EXPECT_EQ(run.context.status->get().message, "กำลังฟัง · English");
    EXPECT_EQ(world.english_fetches, c.fetches);
    for (const auto& [model, language] : opened) {
      EXPECT_EQ(model, *model::path(model::ENGLISH_MODEL));
      EXPECT_EQ(language, "en");
    }
    // The redo decodes with the trimmed vocabulary as its prompt, in the new language.
    if (!c.english_ready) {
      std::vector<std::string> redo_prompts;
      for (const auto& call : *thai_calls)
        if (call.language == "en" && call.prompt == "words") redo_prompts.push_back(call.prompt);
      EXPECT_GE(redo_prompts.size(), 4u);
    }
  }
}

TEST_F(WorkerLanguage, AFixedLanguageNeverMeasuresNorSwitches) {
  for (const char* language : {"th", "en"}) {
    test::FakeWorld world;
    seven_utterances(world);
    test::LoopRun run(world, language);
    auto decoder = world.decoder(TEXTS);
    decoder->shares = SHARES;
    auto asked = decoder->shares_asked;
    run.run(std::move(decoder));
    EXPECT_EQ(*asked, 0);
    EXPECT_EQ(run.lines().size(), 7u);
    EXPECT_TRUE(run.app->named("transcript-remove").empty());
  }
}

TEST_F(WorkerLanguage, SlowMeasurementsAreMadeOnlyEvery8sOnceSixVotesExist) {
  // Twelve Thai utterances, one every 3 s; each measurement takes 300 ms. The first six are measured,
  // then only those at least 8 s after the last measurement: the 9th and the 12th.
  test::FakeWorld world;
  for (int k = 0; k < 12; ++k) world.audio[1].speech(1.0 + 3 * k, 2.0 + 3 * k, 0.21f);
  world.audio[1].until(38);
  world.stop_after_end(0);
  test::LoopRun run(world, "auto");
  auto decoder = world.decoder({{210, "x"}});
  decoder->shares = {{210, 0.1f}};
  decoder->share_cost_ms = 300;
  auto asked = decoder->shares_asked;
  run.run(std::move(decoder));
  EXPECT_EQ(run.lines().size(), 12u);
  EXPECT_EQ(*asked, 8);
}

}  // namespace
}  // namespace duvuzav
