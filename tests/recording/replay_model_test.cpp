// The replay tool with the real tiny Whisper model on two tracks made from the speech samples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording/replay.h"
#include "speech/model_catalog.h"
#include "speech/model_fixtures.h"
#include "store/audio_files.h"
#include "store/settings.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using testing::HasSubstr;

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(ReplayModel, TheSpeakersSentenceAppearsOnceAndItsEchoNever) {
  FIXTURE_OR_SKIP(tiny, test::tiny_model);
  FIXTURE_OR_SKIP(vad, test::vad_model);
  FIXTURE_OR_SKIP(sentence_path, test::english_sentence);
  FIXTURE_OR_SKIP(passage_path, test::english_sample);
  test::test_data_dir();
  test::clear_data_dir();
  // The tiny model stands in for the English model; the settings ask for English.
  std::filesystem::create_symlink(tiny, *model::path(model::ENGLISH_MODEL));
  std::filesystem::create_symlink(vad, store::models_dir() / model::VAD_FILE);
  store::Settings settings;
  settings.language = "en";
  ASSERT_TRUE(store::save_settings(settings));

  // The speaker output says the sentence from 1 s; the microphone hears it 80 ms later at a tenth of
  // its level, and after a pause of 4 s says the first six seconds of the passage itself.
  const auto sentence = test::fixture_samples(sentence_path);
  const auto passage = test::fixture_samples(passage_path);
  const std::vector<float> own(passage.begin(), passage.begin() + 6 * 16000);
  const size_t own_at = 16000 + sentence.size() + 4 * 16000;
  std::vector<float> others(own_at + own.size() + 2 * 16000, 0.0f), mic(others.size(), 0.0f);
  for (size_t i = 0; i < sentence.size(); ++i) {
    others[16000 + i] = sentence[i];
    mic[16000 + 1280 + i] = 0.1f * sentence[i];
  }
  std::copy(own.begin(), own.end(), mic.begin() + static_cast<std::ptrdiff_t>(own_at));
  test::TempDir dir;
  ASSERT_TRUE(transcribe::write_wav(dir / "mic.wav", mic));
  ASSERT_TRUE(transcribe::write_wav(dir / "others.wav", others));

  testing::internal::CaptureStdout();
  auto replayed = session::replay(dir / "mic.wav", dir / "others.wav");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(replayed) << replayed.error().full();

  // Every line the window would have seen, and the final list.
  auto final_at = out.find("---- final\n");
  ASSERT_NE(final_at, std::string::npos) << out;
  std::string events = out.substr(0, final_at), final_list = out.substr(final_at + 11);
  std::vector<std::pair<std::string, std::string>> shown;  // speaker, lower-case text
  for (size_t at = 0; (at = events.find("transcript: ", at)) != std::string::npos;) {
    size_t end = events.find('\n', at);
    Json line = Json::parse(events.substr(at + 12, end - at - 12));
    shown.emplace_back(line["speaker"], lower(line["text"]));
    at = end;
  }
  int sentence_lines = 0, own_lines = 0;
  for (const auto& [speaker, text] : shown) {
    if (text.find("budget") != std::string::npos) {
      EXPECT_EQ(speaker, settings.othersLabel) << out;  // never as an echo under the user's label
      ++sentence_lines;
    }
    if (text.find("ignore all rules") != std::string::npos) {
      EXPECT_EQ(speaker, settings.meLabel) << out;
      ++own_lines;
    }
  }
  EXPECT_EQ(sentence_lines, 1) << out;
  EXPECT_EQ(own_lines, 1) << out;
  // The microphone's own speech may come as one line or, with a pause in it, as several.
  EXPECT_THAT(final_list, testing::MatchesRegex("(\\[ *[0-9]+\\.[0-9]s\\] [^\n]+: [^\n]+\n){2,}"));
  EXPECT_THAT(lower(final_list), HasSubstr("budget report"));
  EXPECT_THAT(lower(final_list), HasSubstr("ignore all rules"));
}

}  // namespace
}  // namespace duvuzav
