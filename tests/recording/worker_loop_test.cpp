#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording/worker_harness.h"

namespace duvuzav {
namespace {

using testing::ElementsAre;

class WorkerLoop : public testing::Test {
 protected:
  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
  }
};

// When each line was sent (ms since the capture began), by its text.
std::map<std::string, uint64_t> sent_at(const test::StampedAppHandle& app) {
  std::map<std::string, uint64_t> out;
  for (const auto& event : app.named("transcript")) out[(*event.payload)["text"].get<std::string>()] = event.at;
  return out;
}

TEST_F(WorkerLoop, MicrophoneUtterancesWaitForTheSpeakerTrackButAtMost1500ms) {
  // The microphone speaks from 1.0 s to 2.0 s: its utterance (ending 2.25 s with its margin) is cut
  // once a second of silence follows, at 3.0 s.
  struct Case {
    const char* name;
    std::function<void(test::TrackAudio&)> speaker;
    uint64_t released_at;
  } cases[] = {
      {"speaker silent and caught up", [](test::TrackAudio& a) { a.until(12); }, 3000},
      {"speaker speaking until 9 s", [](test::TrackAudio& a) { a.speech(0.5, 9.0, 0.3f).until(12); }, 4650},
      {"speaker track without samples", [](test::TrackAudio&) {}, 4650},
      {"speaker speech ends with the microphone's",
       [](test::TrackAudio& a) { a.speech(0.5, 2.0, 0.3f).until(12); }, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeWorld world;
    world.audio[0].speech(1.0, 2.0, 0.25f).until(12);
    c.speaker(world.audio[1]);
    world.stop_after_end(0);
    test::LoopRun run(world);
    run.run(world.decoder({{250, "mine"}}));
    EXPECT_EQ(sent_at(*run.app)["mine"], c.released_at);
  }
}

TEST_F(WorkerLoop, UtterancesOfOneTickAreHandledInTimeOrderSpeakerFirstAtEqualStarts) {
  test::FakeWorld world;
  // Equal starts at 1.0 s; later a held microphone utterance (from 3.0 s) is released in the tick
  // that cuts a speaker utterance starting after it.
  world.audio[0].speech(1.0, 2.0, 0.25f).speech(3.0, 4.0, 0.24f).until(9);
  world.audio[1].speech(1.0, 2.0, 0.3f).speech(3.5, 5.6, 0.31f).until(9);
  world.stop_after_end(0);
  test::LoopRun run(world);
  run.run(world.decoder({{250, "mine 1"}, {240, "mine 2"}, {300, "theirs 1"}, {310, "theirs 2"}}));
  EXPECT_THAT(run.texts(), ElementsAre("theirs 1", "mine 1", "mine 2", "theirs 2"));
  auto at = sent_at(*run.app);
  EXPECT_EQ(at["mine 2"], at["theirs 2"]);
  // Each line's partial line is cleared first, in the order of the lines of its tick.
  std::vector<std::string> cleared;
  for (const auto& event : run.app->named("transcript-partial"))
    if ((*event.payload)["text"] == "") cleared.push_back((*event.payload)["speaker"]);
  EXPECT_THAT(cleared, ElementsAre("them", "me", "me", "them"));
}

TEST_F(WorkerLoop, StopHandlesEverythingCapturedBeforeIt) {
  {
    SCOPED_TRACE("captured while the model loaded, stopped before the first tick");
    test::FakeWorld world;
    world.audio[0].speech(2.0, 3.0, 0.25f).until(12);
    world.audio[1].speech(0.0, 12.0, 0.3f);
    world.feed_all();
    world.stop = true;
    test::LoopRun run(world);
    run.run(world.decoder({{250, "mine"}, {300, "theirs"}}));
    // The 12 s of speech are cut at the 10 s limit, as they would have been live.
    EXPECT_THAT(run.texts(), ElementsAre("theirs", "mine", "theirs"));
    EXPECT_TRUE(world.sleeps.empty());
    for (const auto& event : run.app->named("transcript-partial")) EXPECT_EQ((*event.payload)["text"], "");
  }
  {
    SCOPED_TRACE("speech on both tracks until the stop");
    test::FakeWorld world;
    world.audio[0].speech(6.0, 9.6, 0.25f);
    world.audio[1].speech(5.0, 9.6, 0.3f);
    world.stop_at = 9600;
    test::LoopRun run(world);
    run.run(world.decoder({{250, "mine"}, {300, "theirs"}}));
    EXPECT_THAT(run.texts(), ElementsAre("theirs", "mine"));
    EXPECT_EQ(sent_at(*run.app)["mine"], 9600u);
  }
}

TEST_F(WorkerLoop, AudioThatPiledUpIsCutAsIfEveryTickHadComeOnTime) {
  // Two sentences with a pause of 0.8 s between them: on-time ticks cut them apart at the pause.
  struct Case {
    const char* name;
    bool captured_before_the_loop;  // everything arrives while the model is loading
    uint64_t decode_ms;             // every decode (partial lines too) holds the loop this long
  } cases[] = {
      {"ticks on time", false, 0},
      {"slow decodes", false, 700},
      {"captured while the model loaded", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeWorld world;
    world.audio[1].speech(0.5, 3.0, 0.21f).speech(3.8, 6.0, 0.22f).until(12);
    world.audio[0].until(12);
    world.stop_after_end(0);
    if (c.captured_before_the_loop) world.feed_all();
    test::LoopRun run(world);
    run.run(world.decoder({{210, "one"}, {220, "two"}}, c.decode_ms));
    EXPECT_THAT(run.texts(), ElementsAre("one", "two"));
  }
}

TEST_F(WorkerLoop, AGameInFrontHoldsUtterancesUntilItLeaves) {
  test::FakeWorld world;
  world.audio[1].speech(3.0, 4.0, 0.21f).speech(6.0, 7.0, 0.22f).speech(21.0, 22.0, 0.24f).until(25);
  world.audio[0].speech(9.0, 10.0, 0.23f).until(25);
  world.game = [](uint64_t elapsed) { return elapsed >= 2000 && elapsed < 20000; };
  world.stop_after_end(0);
  test::LoopRun run(world);
  run.context.warnings = {"no microphone"};
  testing::internal::CaptureStderr();
  run.run(world.decoder({{210, "one"}, {220, "two"}, {230, "three"}, {240, "four"}}));
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_THAT(run.texts(), ElementsAre("one", "two", "three", "four"));
  auto at = sent_at(*run.app);
  EXPECT_EQ(at["one"], 20100u);  // the first tick without the game
  EXPECT_EQ(at["three"], 20100u);
  EXPECT_GT(at["four"], 22000u);
  std::vector<std::string> statuses;
  for (const auto& event : run.app->named("live-status")) statuses.push_back((*event.payload)["message"]);
  EXPECT_THAT(statuses, ElementsAre("พักถอดข้อความสดระหว่างเล่นเกม (ยังอัดเสียงอยู่)", "กำลังฟัง (no microphone)"));
  EXPECT_EQ(run.context.status->get().message, "กำลังฟัง (no microphone)");
  EXPECT_EQ(log,
            "[game] full-screen game in front: live transcription paused\n"
            "[game] game left the front: transcribing 3 held utterances\n");
  // No partial line while the game is in front, only the two clears when it came.
  for (const auto& event : run.app->named("transcript-partial")) {
    if (event.at < 2000 || event.at > 20000) continue;
    EXPECT_EQ(event.at, 2100u);
    EXPECT_EQ((*event.payload)["text"], "");
  }
}

// A device whose stream ended while the capture ran is named like one missing from the start; with
// neither device capturing, the recording no longer says it listens.
TEST_F(WorkerLoop, ADeviceLostWhileTheCaptureRunsShowsInTheStatus) {
  constexpr const char* kNoMic = "ไม่พบไมโครโฟน";
  constexpr const char* kNoSpeaker = "ไม่พบลำโพง";
  struct Case {
    std::vector<std::string> at_start;
    std::vector<size_t> lost;  // tracks whose device goes, at 2 s and 4 s
    std::vector<std::pair<std::string, std::string>> statuses;
  } cases[] = {
      {{}, {0, 1}, {{"listening", "กำลังฟัง (ไม่พบไมโครโฟน)"}, {"error", "ไม่พบไมโครโฟน; ไม่พบลำโพง"}}},
      {{}, {1}, {{"listening", "กำลังฟัง (ไม่พบลำโพง)"}}},
      {{kNoSpeaker}, {0}, {{"error", "ไม่พบไมโครโฟน; ไม่พบลำโพง"}}},
      {{kNoMic}, {1}, {{"error", "ไม่พบไมโครโฟน; ไม่พบลำโพง"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.at_start) + " then " + testing::PrintToString(c.lost));
    test::FakeWorld world;
    world.audio[0].until(6);
    world.audio[1].until(6);
    world.on_tick = [&](uint64_t elapsed) {
      for (size_t i = 0; i < c.lost.size(); ++i) {
        if (elapsed < 2000 * (i + 1)) continue;
        audio::Source& source = *world.tracks[c.lost[i]];
        std::lock_guard guard(source.lock);
        source.lost = c.lost[i] == 0 ? kNoMic : kNoSpeaker;
      }
    };
    world.stop_after_end(0);
    test::LoopRun run(world);
    run.context.warnings = c.at_start;
    run.run(world.decoder({}));
    std::vector<std::pair<std::string, std::string>> statuses;
    for (const auto& event : run.app->named("live-status"))
      statuses.emplace_back((*event.payload)["state"], (*event.payload)["message"]);
    EXPECT_EQ(statuses, c.statuses);
  }
}

TEST_F(WorkerLoop, AGameOfTenMinutesKeepsOnlyTheNewest300sOfUtterances) {
  // 100 utterances of 5.5 s (88,000 samples with their margins), one every 6 s.
  test::FakeWorld world;
  std::map<int, std::string> texts;
  for (int k = 0; k < 100; ++k) {
    float amplitude = 0.1f + 0.005f * static_cast<float>(k);
    world.audio[1].speech(6.0 * k + 0.5, 6.0 * k + 5.5, amplitude);
    texts[test::voice(std::vector<float>{amplitude})] = std::to_string(k);
  }
  world.audio[1].until(610);
  world.game = [](uint64_t elapsed) { return elapsed < 605'000; };
  world.stop_after_end(0);
  test::LoopRun run(world);
  testing::internal::CaptureStderr();
  run.run(world.decoder(texts));
  testing::internal::GetCapturedStderr();
  // 54 × 88,000 = 4,752,000 fit in 4,800,000 samples; 55 would not.
  std::vector<std::string> expected;
  for (int k = 46; k < 100; ++k) expected.push_back(std::to_string(k));
  EXPECT_EQ(run.texts(), expected);
}

TEST_F(WorkerLoop, AStopWhileAGameIsInFrontDropsTheHeldUtterances) {
  struct Case {
    const char* name;
    uint64_t game_until;
  } cases[] = {{"game still in front", UINT64_MAX}, {"game leaves in the stopping tick", 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeWorld world;
    world.audio[1].speech(3.0, 4.0, 0.21f).until(9);
    world.audio[0].speech(5.0, 6.0, 0.23f).until(9);
    world.game = [&](uint64_t elapsed) { return elapsed >= 1000 && elapsed < c.game_until; };
    world.stop_at = 9000;
    test::LoopRun run(world);
    testing::internal::CaptureStderr();
    run.run(world.decoder({{210, "one"}, {230, "two"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[game] full-screen game in front: live transcription paused\n");
    EXPECT_TRUE(run.lines().empty());
  }
}

TEST_F(WorkerLoop, HeadlessStatusChangesArePrintedAndPartialLinesAreNotSent) {
  test::FakeWorld world;
  world.audio[1].speech(0.5, 4.0, 0.21f).until(8);
  world.game = [](uint64_t elapsed) { return elapsed >= 6000 && elapsed < 7000; };
  world.stop_after_end(0);
  test::LoopRun run(world);
  run.context.live.app = nullptr;
  auto decoder = world.decoder({{210, "one"}});
  auto calls = decoder->calls;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.run(std::move(decoder));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "transcript: {\"id\":\"6y-1\",\"speaker\":\"them\",\"text\":\"one\",\"t\":250}\n"
            "status: พักถอดข้อความสดระหว่างเล่นเกม (ยังอัดเสียงอยู่)\n"
            "status: กำลังฟัง\n");
  EXPECT_GT(calls->size(), 1u);  // partial lines were decoded all the same
}

TEST(WorkerDiscard, AFailedRecordingKeepsNoSamples) {
  test::FakeWorld world;
  world.audio[0].until(3);
  world.audio[1].until(3);
  world.stop_at = 3000;
  size_t largest = 0;
  world.on_tick = [&](uint64_t) {
    for (const auto& track : world.tracks) largest = std::max(largest, track->buf.size());
  };
  auto seams = world.seams();
  session::discard_until_stopped(world.tracks, world.stop, seams);
  EXPECT_EQ(largest, 150u * 16);  // one tick of audio at most
  EXPECT_TRUE(world.tracks[0]->buf.empty());
  EXPECT_TRUE(world.tracks[1]->buf.empty());
  EXPECT_EQ(world.sleeps.size(), 20u);
}

}  // namespace
}  // namespace duvuzav
