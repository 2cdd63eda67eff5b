#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/text.h"
#include "recording/worker_harness.h"
#include "store/meetings.h"

namespace duvuzav {
namespace {

using testing::Contains;
using testing::ElementsAre;

class WorkerLines : public testing::Test {
 protected:
  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
  }
};

std::string id_at(uint64_t t, int counter) { return session::radix36(t) + "-" + std::to_string(counter); }

// A line starts where its speech starts, 250 ms earlier, give or take the 20 ms window of the cutter.
void expect_line(const store::Entry& line, uint64_t speech_ms, int counter) {
  EXPECT_NEAR(static_cast<double>(line.t), static_cast<double>(speech_ms - 250), 20.0) << line.id;
  EXPECT_EQ(line.id, id_at(line.t, counter));
}

TEST_F(WorkerLines, LinesTakeIdsSpeakersAndPromptsAndAreStoredInTheMeeting) {
  std::string thai;
  for (int i = 0; i < 50; ++i) thai += "ก่อน";  // 200 characters
  test::FakeWorld world;
  world.audio[1].speech(1.0, 2.0, 0.21f).speech(7.0, 8.0, 0.23f).speech(13.0, 14.0, 0.24f).speech(16.0, 17.0, 0.25f);
  world.audio[0].speech(4.0, 5.0, 0.22f).speech(10.0, 11.0, 0.26f).until(20);
  world.stop_after_end(0);
  test::LoopRun run(world);
  run.context.settings.vocabulary = " Duvuzav  ";
  auto decoder = world.decoder({{210, "hello"}, {220, thai}, {230, "third"}, {240, "!fail"}, {250, "last"}});
  auto calls = decoder->calls;
  testing::internal::CaptureStderr();
  run.run(std::move(decoder));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[whisper] decoder broke\n");

  // Nothing decoded (10 s) and a failed decode (13 s) take no number.
  auto lines = run.lines();
  ASSERT_EQ(lines.size(), 4u);
  uint64_t speech[] = {1000, 4000, 7000, 16000};
  std::vector<std::string> speakers;
  for (size_t i = 0; i < lines.size(); ++i) {
    expect_line(lines[i], speech[i], static_cast<int>(i + 1));
    speakers.push_back(lines[i].speaker);
  }
  EXPECT_THAT(speakers, ElementsAre("them", "me", "them", "them"));

  // Each line's event, then the whole list in the meeting document.
  auto sent = run.app->named("transcript");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].payload->dump(), Json(store::to_json(lines[1])).dump());
  auto meeting = store::get_meeting("desktop-test");
  ASSERT_TRUE(meeting && *meeting);
  Json expected = Json::array();
  for (const auto& line : lines) expected.push_back(store::to_document_json(line));
  EXPECT_EQ((**meeting)["entries"], expected);

  // The prompt: the vocabulary, a blank and the last 80 characters of the previous line, trimmed at
  // both ends.
  std::vector<std::string> prompts;
  for (const auto& call : *calls) prompts.push_back(call.prompt);
  EXPECT_THAT(prompts, Contains("Duvuzav"));
  EXPECT_THAT(prompts, Contains("Duvuzav   hello"));
  std::u32string wide = text::decode(thai);
  EXPECT_THAT(prompts, Contains("Duvuzav   " + text::encode(wide.substr(wide.size() - 80))));
  EXPECT_THAT(prompts, Contains("Duvuzav   third"));
  // Partial lines take the vocabulary as it is stored.
  EXPECT_THAT(prompts, Contains(" Duvuzav  "));
}

TEST_F(WorkerLines, AMicrophoneLineThatRepeatsARecentSpeakerLineIsDropped) {
  // The speaker says "abcd xyz" from 1.0 s to 2.0 s (its line spans 0.75 s to 2.25 s).
  struct Case {
    const char* mic_text;
    double mic_from;
    bool same_labels;
    bool kept;
  } cases[] = {
      {"abcde", 2.5, false, false},  // 4 of its 5 character pairs were said by the speaker
      {"abcdef", 2.5, false, true},  // 3 of 5: exactly 0.6 is not an echo
      {"abcde", 4.5, false, true},   // more than a second after the speaker line
      {"abcde", 2.5, true, true},    // both tracks carry one label: every line is "own speech"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mic_text) + " at " + std::to_string(c.mic_from));
    test::FakeWorld world;
    if (c.same_labels) world.tracks = {std::make_shared<audio::Source>("all"), std::make_shared<audio::Source>("all")};
    world.tracks[0]->rate = world.tracks[1]->rate = 16000;
    world.audio[1].speech(1.0, 2.0, 0.3f).until(8);
    world.audio[0].speech(c.mic_from, c.mic_from + 1.0, 0.2f).until(8);
    world.stop_after_end(0);
    test::LoopRun run(world);
    run.run(world.decoder({{300, "abcd xyz"}, {200, c.mic_text}}));
    auto lines = run.lines();
    ASSERT_EQ(lines.size(), c.kept ? 2u : 1u);
    if (c.kept) expect_line(lines[1], static_cast<uint64_t>(c.mic_from * 1000), 2);
  }
}

TEST_F(WorkerLines, ASpeakerLineTakesBackTheMicrophoneLinesThatEchoedIt) {
  // The speaker talks from 1 s to 10 s; two short microphone utterances are shown (after their
  // 1.5 s hold) long before that speaker line is cut.
  test::FakeWorld world;
  world.audio[1].speech(1.0, 10.0, 0.3f).until(14);
  world.audio[0].speech(2.0, 3.0, 0.21f).speech(5.0, 6.0, 0.22f).until(14);
  world.stop_after_end(0);
  test::LoopRun run(world);
  run.run(world.decoder({{300, "alpha beta gamma"}, {210, "alpha"}, {220, "beta"}}));

  std::vector<std::string> shown, removed;
  for (const auto& event : run.app->events) {
    if (event.name == "transcript") shown.push_back((*event.payload)["id"]);
    if (event.name == "transcript-remove") removed.push_back(event.payload->get<std::string>());
  }
  auto lines = run.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "alpha beta gamma");
  expect_line(lines[0], 1000, 3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_THAT(shown[0], testing::EndsWith("-1"));
  EXPECT_THAT(shown[1], testing::EndsWith("-2"));
  EXPECT_THAT(removed, ElementsAre(shown[1], shown[0]));  // newest first
  auto meeting = store::get_meeting("desktop-test");
  EXPECT_EQ((**meeting)["entries"].size(), 1u);
}

// A microphone line decoded after later speaker lines (held while the speaker track still talks) goes
// back to where it was said: in the list the windows read, in the meeting file, and the event says so.
TEST_F(WorkerLines, LinesStandInTheOrderTheyWereSaidNotTheOrderTheirDecodesFinished) {
  struct Case {
    const char* name;
    std::function<void(test::FakeWorld&)> speak;
    std::vector<std::string> sent;    // the lines in the order they were decoded
    std::vector<std::string> stored;  // and in the order they were said
  } cases[] = {
      // The microphone talks from 1 s to 4 s; the speaker says a short line from 1.5 s and talks again
      // from 3.5 s, so the microphone waits its 1.5 s while the short line is shown.
      {"a held microphone line",
       [](test::FakeWorld& w) {
         w.audio[0].speech(1.0, 4.0, 0.25f).until(12);
         w.audio[1].speech(1.5, 2.0, 0.3f).speech(3.5, 9.0, 0.31f).until(12);
       },
       {"short", "mine", "long"},
       {"mine", "short", "long"}},
      // Both start at 1 s; the microphone's line is shown first (its wait is over), the speaker's comes
      // with its end and still goes before it.
      {"equal starts",
       [](test::FakeWorld& w) {
         w.audio[0].speech(1.0, 2.0, 0.25f).until(12);
         w.audio[1].speech(1.0, 9.0, 0.3f).until(12);
       },
       {"mine", "short"},
       {"short", "mine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clear_data_dir();
    test::FakeWorld world;
    c.speak(world);
    world.stop_after_end(0);
    test::LoopRun run(world);
    run.run(world.decoder({{250, "mine"}, {300, "short"}, {310, "long"}}));
    EXPECT_EQ(run.app->lines(), c.sent);
    EXPECT_EQ(run.texts(), c.stored);
    auto lines = run.lines();
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].t, lines[i].t);
    Json expected = Json::array();
    for (const auto& line : lines) expected.push_back(store::to_document_json(line));
    EXPECT_EQ((*store::get_meeting("desktop-test").value())["entries"], expected);
  }
}

TEST_F(WorkerLines, AMicrophoneUtteranceThatIsOnlyEchoIsDropped) {
  test::FakeWorld world;
  // The speaker talks for 4 s from 1 s; the microphone hears it 100 ms later at a tenth of the level.
  auto speech = test::varying_speech(4.0, 7);
  world.audio[1].until(1.0);
  world.audio[1].samples.insert(world.audio[1].samples.end(), speech.begin(), speech.end());
  world.audio[1].until(9);
  world.audio[0].until(1.1);
  for (float s : speech) world.audio[0].samples.push_back(s * 0.1f);
  world.audio[0].until(9);
  world.stop_after_end(0);
  test::LoopRun run(world);
  run.run(world.decoder({{500, "they speak"}, {50, "an echo of it"}}));
  EXPECT_THAT(run.texts(), ElementsAre("they speak"));
}

// Levels of a speaker talking with speech-like variation and a microphone that hears it at a tenth,
// with the user's own voice (far louder) in windows [own, own + own_length).
struct EchoLevels {
  std::vector<float> mic, speaker;
  EchoLevels(size_t windows, size_t own, size_t own_length) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(0.05f, 0.5f);
    for (size_t i = 0; i < windows; ++i) {
      speaker.push_back(level(random));
      mic.push_back(i >= own && i < own + own_length ? 1.0f : speaker.back() * 0.1f);
    }
  }
};

TEST(MuteEcho, KeepsOwnVoiceOf400msAndSilencesTheEcho) {
  // The chunk covers windows 100 to 199. The user's voice in windows 140..140+r is kept with five
  // windows on each side: r = 9 keeps 19 windows in a row, too few; r = 10 keeps 20.
  for (size_t own_length : {9u, 10u}) {
    SCOPED_TRACE(own_length);
    EchoLevels levels(300, 140, own_length);
    std::vector<float> samples(100 * 320, 0.25f);
    bool kept = session::mute_echo(samples, 100 * 20, levels.mic, levels.speaker);
    EXPECT_EQ(kept, own_length == 10);
    for (size_t window = 0; window < 100; ++window) {
      bool own = window + 100 >= 135 && window + 100 < 145 + own_length;
      EXPECT_EQ(samples[window * 320], own ? 0.25f : 0.0f) << window;
      EXPECT_EQ(samples[window * 320 + 319], own ? 0.25f : 0.0f) << window;
    }
  }
}

// Levels that begin later in the meeting (the earlier ones let go) give the same judgement; a chunk
// from before them is left alone.
TEST(MuteEcho, LevelsThatBeginLaterJudgeTheSame) {
  // The gate looks back 3,000 windows from the chunk's end (window 3,200): levels from window 200 on.
  EchoLevels levels(3300, 3140, 10);
  std::vector<float> whole(100 * 320, 0.25f), later(100 * 320, 0.25f), early(100 * 320, 0.25f);
  EXPECT_TRUE(session::mute_echo(whole, 3100 * 20, levels.mic, levels.speaker));
  EXPECT_LT(std::count(whole.begin(), whole.end(), 0.25f), 100 * 320);
  const std::span<const float> mic(levels.mic), speaker(levels.speaker);
  EXPECT_TRUE(session::mute_echo(later, 3100 * 20, mic.subspan(200), speaker.subspan(200), 200));
  EXPECT_EQ(later, whole);
  EXPECT_TRUE(session::mute_echo(early, 150 * 20, mic.subspan(200), speaker.subspan(200), 200));
  EXPECT_EQ(std::count(early.begin(), early.end(), 0.25f), 100 * 320);
}

TEST(MuteEcho, LeavesTheChunkAloneWithoutLevelsOrWithoutAnEchoRelation) {
  EchoLevels levels(300, 140, 10);
  std::vector<float> samples(100 * 320, 0.25f);
  // The chunk starts after the last level window.
  EXPECT_TRUE(session::mute_echo(samples, 300 * 20, levels.mic, levels.speaker));
  // A microphone that does not follow the speaker at all.
  std::vector<float> unrelated(300, 0.2f);
  EXPECT_TRUE(session::mute_echo(samples, 100 * 20, unrelated, levels.speaker));
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.25f), 100 * 320);
}

}  // namespace
}  // namespace duvuzav
