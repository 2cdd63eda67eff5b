/*
 * Tests session::replay, session::simulate and the replay_tool and live_tool entry points on WAV
 * files written into a temporary directory. Through session::Seams the speech models are replaced
 * with test::FakeDecoder, and a game is never reported in front. The fixture clears the test data
 * directory before each test, and seams_with records every decoder open so tests can check which
 * model, language and VAD file were chosen. Replay prints transcript events, then a "---- final"
 * list, and stores a meeting with id "replay"; simulate prints one line per utterance with what
 * became of it. The death tests check the exit codes and messages of usage failures and unreadable
 * files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "core/crash.h"
#include "core/files.h"
#include "recording/replay.h"
#include "recording/worker_harness.h"
#include "speech/model_catalog.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/meetings.h"

namespace duvuzav {
namespace {

class ReplayTools : public testing::Test {
 protected:
  // Each test starts from an empty data directory, so meetings and settings left by an earlier
  // test cannot change the result.
  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
  }
  std::filesystem::path write(const std::string& name, const std::vector<float>& samples) {
    auto path = dir / name;
    // EXPECT rather than ASSERT: a failed write is reported, and the test goes on with the path.
    EXPECT_TRUE(transcribe::write_wav(path, samples));
    return path;
  }
  // A WAV file that holds no sample (44 bytes would not count as a WAV file at all).
  std::filesystem::path write_empty(const std::string& name) {
    auto path = dir / name;
    // A header for zero samples followed by a single zero byte.
    EXPECT_TRUE(files::write(path, transcribe::wav_header(0) + std::string(1, '\0')));
    return path;
  }
  // The program's seams with a fake decoder in place of the speech models.
  session::Seams seams_with(std::map<int, std::string> texts, std::map<int, float> shares = {}) {
    // Starts from the real seams and overrides only the game check and the decoder, so everything
    // else runs as in the program.
    session::Seams seams = session::Seams::real();
    seams.game_in_front = [] { return false; };
    // Captures texts and shares by copy and the fixture by pointer, so each open is recorded in
    // this fixture's `opened`.
    seams.open_decoder = [=, this](const std::filesystem::path& model, std::string_view language,
                                   const std::filesystem::path& vad) -> Result<session::DecoderPtr> {
      opened.push_back({model, std::string(language), vad});
      auto decoder = std::make_unique<test::FakeDecoder>();
      decoder->texts = texts;
      decoder->shares = shares;
      // The fake reports back whatever language it was opened with.
      decoder->language = language;
      return decoder;
    };
    return seams;
  }
  struct Opened {
    std::filesystem::path model;
    std::string language;
    std::filesystem::path vad;
  };
  std::vector<Opened> opened;
  test::TempDir dir;
};

TEST_F(ReplayTools, ReplayPrintsTheEventsThenTheFinalLines) {
  // The files differ in length: the shorter is read as silence up to the longer one.
  auto mic = write("mic.wav", test::TrackAudio{}.speech(0.5, 1.5, 0.2f).until(2).samples);
  auto others = write("others.wav", test::TrackAudio{}.speech(2.0, 3.0, 0.3f).until(3.5).samples);
  testing::internal::CaptureStdout();
  // The decoder texts are keyed by numbers that FakeDecoder interprets; each track gets its own
  // text.
  auto replayed = session::replay(mic, others, seams_with({{200, "mine"}, {300, "theirs"}}));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(replayed) << replayed.error().full();
  // Each transcript event carries an id, the speaker label in the default Thai labels, the text
  // and a time "t"; the final list shows the same lines with times in seconds.
  EXPECT_EQ(out,
            "transcript: {\"id\":\"6y-1\",\"speaker\":\"ฉัน\",\"text\":\"mine\",\"t\":250}\n"
            "transcript: {\"id\":\"1cm-2\",\"speaker\":\"ผู้เข้าประชุม\",\"text\":\"theirs\",\"t\":1750}\n"
            "---- final\n"
            "[   0.2s] ฉัน: mine\n"
            "[   1.8s] ผู้เข้าประชุม: theirs\n");
  // The Thai model for the default language "auto", which starts in Thai.
  ASSERT_EQ(opened.size(), 1u);
  // The default language "auto" opens the Thai model with language "th" and the VAD model from the
  // store's models directory.
  EXPECT_EQ(opened[0].model, *model::path("typhoon-turbo-q5_0"));
  EXPECT_EQ(opened[0].language, "th");
  EXPECT_EQ(opened[0].vad, store::models_dir() / "ggml-silero-v5.1.2.bin");
  // get_meeting returns a result holding an optional meeting, so both the read and the presence
  // are checked.
  auto meeting = store::get_meeting("replay");
  ASSERT_TRUE(meeting && *meeting);
  EXPECT_EQ((**meeting)["entries"].size(), 2u);
}

TEST_F(ReplayTools, ReplayOfEmptyFilesPrintsTheFinalMarkAlone) {
  auto mic = write_empty("mic.wav");
  auto others = write_empty("others.wav");
  // A stored meeting with an old entry must be replaced by the replay, not appended to.
  ASSERT_TRUE(store::save_meeting(Json{{"id", "replay"}, {"entries", Json::array({Json{{"id", "old-1"}}})}}));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(session::replay(mic, others, seams_with({})));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "---- final\n");
  // Empty input leaves the replay meeting with an empty entries array.
  EXPECT_EQ((**store::get_meeting("replay"))["entries"], Json::array());
}

TEST_F(ReplayTools, ReplayReturnsReadAndModelErrors) {
  auto good = write_empty("good.wav");
  auto missing = dir / "missing.wav";
  // A file that cannot be read makes replay fail before any decoder is opened.
  EXPECT_FALSE(session::replay(missing, good, seams_with({})));
  session::Seams broken = seams_with({});
  broken.open_decoder = [](const std::filesystem::path&, std::string_view,
                           const std::filesystem::path&) -> Result<session::DecoderPtr> { return fail("no model"); };
  auto failed = session::replay(good, good, broken);
  ASSERT_FALSE(failed);
  // A decoder that cannot be opened fails the replay with the decoder's own message.
  EXPECT_EQ(failed.error().message(), "no model");
}

TEST_F(ReplayTools, SimulationPrintsTheFateOfEveryUtterance) {
  // The other side speaks from 1.02 s (3 s) and from 8.07 s; the microphone hears the first 100 ms
  // later at a tenth of its level, and the user speaks from 5.07 s and from 11.07 s.
  auto speech = test::varying_speech(3.0, 11, 0.45f);
  test::TrackAudio others;
  others.until(1.02);
  others.samples.insert(others.samples.end(), speech.begin(), speech.end());
  others.speech(8.07, 9.07, 0.3f).until(13);
  test::TrackAudio mic;
  mic.until(1.12);
  for (float s : speech) mic.samples.push_back(s * 0.1f);
  mic.speech(5.07, 6.07, 0.25f).speech(11.07, 12.07, 0.26f);
  auto mic_path = write("mic.wav", mic.samples);
  auto others_path = write("others.wav", others.samples);
  // The model file need not exist, since the fake decoder never reads it.
  auto model = dir / "models" / "model.bin";

  testing::internal::CaptureStdout();
  auto simulated = session::simulate(mic_path, others_path, model, "auto",
                                     seams_with({{500, "hello there everyone"}, {250, "hello there"},
                                                 {260, "my own words"}},
                                                {{500, 0.9f}, {250, 0.9f}, {260, 0.95f}}));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(simulated) << simulated.error().full();
  // Each line shows the utterance's time, the detected language and its share when reported, and
  // then its fate: kept, echo only, echo text kept, filtered, or a switch of language before the
  // text.
  EXPECT_EQ(out,
            "[   0.8s] (english 0.90) [   0.8s] อีกฝ่าย: hello there everyone\n"
            "[   0.9s] ฉัน: <echo only>\n"
            "[   4.8s] (english 0.90) [   4.8s] ฉัน: <echo text> hello there\n"
            "[   7.8s] อีกฝ่าย: <filtered>\n"
            "[  10.8s] (english 0.95) \n[  10.8s] ---- switched to en ----\n[  10.8s] ฉัน: my own words\n");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].language, "th");
  // For simulate the VAD file is looked up beside the given model, not in the store's models
  // directory.
  EXPECT_EQ(opened[0].vad, dir / "models" / "ggml-silero-v5.1.2.bin");
}

TEST_F(ReplayTools, SimulationOfEmptyFilesPrintsNothing) {
  auto empty = write_empty("empty.wav");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(session::simulate(empty, empty, dir / "model.bin", "th", seams_with({})));
  // Empty tracks give no utterances, so simulate prints nothing at all, not even a final mark.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ReplayToolsDeathTest, UsageFailuresEndTheProcess) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> data;
    const char* message;
  } cases[] = {
      {{"--replay", "mic.wav"}, "/tmp", "usage: --replay <mic.wav> <others.wav>  \\(DUVUZAV_DATA = test data dir\\)"},
      {{"--replay", "mic.wav", "others.wav"}, std::nullopt,
       "usage: --replay <mic.wav> <others.wav>  \\(DUVUZAV_DATA = test data dir\\)"},
      {{"--live", "mic.wav"}, "/tmp", "usage: --live <mic.wav> <others.wav> \\[model-id\\] \\[lang\\]"},
      {{"--live", "mic.wav", "others.wav"}, std::nullopt, "set DUVUZAV_DATA"},
      {{"--live", "mic.wav", "others.wav", "tiny"}, "/tmp", "unknown model tiny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    std::vector<std::string> args = c.args;
    // The tools take the whole argument list, program name first.
    args.insert(args.begin(), "duvuzav");
    // Inside the child the crash log goes into the temporary directory and DUVUZAV_DATA is set or
    // unset; every usage failure must end with exit code 101 and print its message.
    EXPECT_EXIT(
        {
          crash::set_log_path((dir / "crash.log").string());
          test::ScopedEnv data("DUVUZAV_DATA", c.data);
          if (args[1] == "--replay")
            replay_tool(args);
          else
            live_tool(args);
        },
        testing::ExitedWithCode(101), c.message);
  }
}

// An unreadable file is an ordinary tool error: exit code 1 and a single "error:" line holding the
// system's message, unlike the usage failures' 101.
TEST(ReplayToolsDeathTest, AFileThatCannotBeReadIsAToolFailure) {
  test::TempDir dir;
  EXPECT_EXIT(
      {
        test::ScopedEnv data("DUVUZAV_DATA", dir.path().string());
        replay_tool({"duvuzav", "--replay", (dir / "none.wav").string(), (dir / "none.wav").string()});
      },
      testing::ExitedWithCode(1), "^error: No such file or directory \\(os error 2\\)\n$");
}

}  // namespace
}  // namespace duvuzav
