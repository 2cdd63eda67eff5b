#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "recording/worker_harness.h"

namespace duvuzav {
namespace {

using testing::ElementsAre;

class WorkerPartial : public testing::Test {
 protected:
  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
  }
};

// The partial lines with text, in order.
std::vector<test::StampedAppHandle::Event> partials(const test::StampedAppHandle& app) {
  std::vector<test::StampedAppHandle::Event> out;
  for (const auto& event : app.named("transcript-partial"))
    if ((*event.payload)["text"] != "") out.push_back(event);
  return out;
}

TEST_F(WorkerPartial, PartialLinesComeAfterOneSecondOfSpeechAtARateThatFollowsTheDecodeTime) {
  // The speaker talks from 0.5 s to 8 s. After a decode of D ms the next partial waits for
  // 2·D ms (450 to 900), counted from the start of the previous one, on the 150 ms tick.
  struct Case {
    uint32_t rate;
    uint64_t decode_ms;
    uint64_t gap_ms;
  } cases[] = {{16000, 100, 550}, {16000, 300, 600}, {16000, 600, 900}, {48000, 300, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, decode " << c.decode_ms << " ms");
    test::FakeWorld world;
    world.set_rates(16000, c.rate);
    world.audio[1].speech(0.5, 8.0, 0.3f).until(10);
    world.audio[0].until(10);
    world.stop_after_end(0);
    test::LoopRun run(world);
    run.context.settings.vocabulary = " as stored ";
    run.run(world.decoder({{300, "so far"}}, c.decode_ms));

    auto sent = partials(*run.app);
    ASSERT_GE(sent.size(), 4u);
    // One second after the speech started (not at 1.35 s), sent once decoded.
    EXPECT_EQ(sent[0].at, 1500 + c.decode_ms);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(sent[i].at - sent[i - 1].at, c.gap_ms) << i;
    // From 250 ms before the speech, keys in sorted order.
    EXPECT_EQ(sent[0].payload->dump(), R"({"speaker":"them","t":250,"text":"so far"})");
    for (const auto& event : sent) EXPECT_LT(event.at, 8800u);  // none once the line is cut
  }
}

TEST_F(WorkerPartial, PartialLinesAndTheirClearingGoToTheLiveWindowAsPassingState) {
  // Only the live window shows them, and a hidden one may miss them: the next one replaces them.
  // The final line is no passing state: it goes to every window, shown or not.
  test::FakeWorld world;
  world.audio[1].speech(0.5, 4.0, 0.3f).until(6);
  world.audio[0].until(6);
  world.stop_after_end(0);
  test::LoopRun run(world);
  run.run(world.decoder({{300, "so far"}}));

  auto sent = run.app->named("transcript-partial");
  std::set<std::string> texts;
  for (const auto& event : sent) {
    texts.insert((*event.payload)["text"].get<std::string>());
    EXPECT_EQ(event.window, "live");
    EXPECT_TRUE(event.passing);
  }
  EXPECT_EQ(texts, (std::set<std::string>{"", "so far"}));
  auto lines = run.app->named("transcript");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].window, "");
  EXPECT_FALSE(lines[0].passing);
}

TEST_F(WorkerPartial, OnlyTheSpeakerTrackGetsPartialLinesWhileItSpeaks) {
  struct Case {
    const char* name;
    std::pair<double, double> mic, speaker;
    std::vector<std::string> speakers;
  } cases[] = {
      {"both speaking", {0.5, 4.0}, {0.5, 4.0}, {"them"}},
      {"microphone alone", {0.5, 4.0}, {0, 0}, {"me"}},
      {"speaker alone", {0, 0}, {0.5, 4.0}, {"them"}},
      {"microphone first, then both", {0.5, 6.0}, {3.0, 6.0}, {"me", "them"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeWorld world;
    world.audio[0].speech(c.mic.first, c.mic.second, 0.2f).until(9);
    world.audio[1].speech(c.speaker.first, c.speaker.second, 0.3f).until(9);
    world.stop_after_end(0);
    test::LoopRun run(world);
    run.run(world.decoder({{200, "mine"}, {300, "theirs"}}));
    std::vector<std::string> speakers;
    for (const auto& event : partials(*run.app)) {
      std::string speaker = (*event.payload)["speaker"];
      if (speakers.empty() || speakers.back() != speaker) speakers.push_back(speaker);
    }
    EXPECT_EQ(speakers, c.speakers);
  }
}

}  // namespace
}  // namespace duvuzav
