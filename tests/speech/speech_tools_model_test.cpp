// The speech tools' output with the real tiny model and the real detector.
#include <gtest/gtest.h>

#include <regex>

#include "core/files.h"
#include "speech/speech_tools.h"
#include "speech/wav.h"
#include "speech_tools_data.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

// Each test gets its own temporary folder. The tests link the fixture models under data/models,
// and `model` names the file the typhoon-turbo-q5_0 id is installed as.
struct SpeechToolsModel : testing::Test {
  test::TempDir temp;
  std::filesystem::path models = temp / "data" / "models";
  std::filesystem::path model = models / "ggml-typhoon-whisper-turbo-q5_0.bin";
};

// An ASSERT that fails inside body returns only from the lambda, so the capture is still ended and
// the printed text is returned.
std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

TEST_F(SpeechToolsModel, LivePathPrintsEveryUtteranceWithItsTiming) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, models, {"typhoon-turbo-q5_0"});
  // The sentence cut short: its last utterance still comes out, closed by the added second of silence.
  std::vector<float> sentence = test::fixture_samples(tiny.parent_path() / test::english_sentence);
  sentence.resize(sentence.size() * 9 / 10);
  auto wav = temp / "cut.wav";
  ASSERT_TRUE(transcribe::write_wav(wav, sentence));

  std::string out = captured([&] { ASSERT_TRUE(transcribe::transcribe_file(wav, model, "en")); });
  std::smatch head;
  // The header has to open the output in this order: audio length at 16000 Hz with the model path,
  // one free line, load time, detector state, then warmup time.
  ASSERT_TRUE(std::regex_search(out, head,
                                std::regex("^audio: [0-9]+\\.[0-9]s @ 16000 Hz · model: ([^\n]+)\n[^\n]*\n"
                                           "model loaded in [0-9]+\\.[0-9]s\nvad: on\nwarmup [0-9]+\\.[0-9]{2}s\n")))
      << out;
  EXPECT_EQ(head[1], model.string());
  // Each chunk line gives its start, its audio length and its transcribe time, then the text. The
  // texts of all chunks are joined so the word check spans chunk borders.
  std::regex chunk_line(R"(\[ {0,5}[0-9]+\.[0-9]s\] \([0-9]+\.[0-9]s audio, [0-9]+\.[0-9]{2}s to transcribe\) ([^\n]+)\n)");
  std::string all;
  for (std::sregex_iterator it(out.begin(), out.end(), chunk_line), end; it != end; ++it) all += (*it)[1].str() + " ";
  EXPECT_NE(test::lower(all).find("meeting"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\ntotal transcribe time [0-9]+\\.[0-9]s\n$"))) << out;

  // Without the detector beside the model.
  std::filesystem::remove(models / model::VAD_FILE);
  // With the detector file gone from the models folder, the run still succeeds but reports the
  // detector as off.
  out = captured([&] { ASSERT_TRUE(transcribe::transcribe_file(wav, model, "en")); });
  EXPECT_NE(out.find("\nvad: off (model missing)\n"), std::string::npos) << out;
}

TEST_F(SpeechToolsModel, WholeFilePassPrintsTimedLinesAndASummary) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, models, {"thonburian-q5_0"});
  std::string out = captured([&] {
    ASSERT_TRUE(transcribe::transcribe_file_full(tiny.parent_path() / test::english_sample,
                                                 models / "ggml-thonburian-distill-large-v3-q5_0.bin", "en"));
  });
  // The summary's line count has to match the number of timed lines printed, and the fixture holds
  // 53 s of audio.
  std::regex line(R"(\[ {0,5}[0-9]+\.[0-9]s\] [^\n]+\n)");
  size_t count = std::distance(std::sregex_iterator(out.begin(), out.end(), line), std::sregex_iterator());
  EXPECT_GE(count, 3u) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\n" + std::to_string(count) + " lines from 53s of audio in [0-9]+\\.[0-9]s\n$")))
      << out;
  EXPECT_NE(test::lower(out).find("rule"), std::string::npos) << out;
}

TEST_F(SpeechToolsModel, BenchAppendsOneLinePerClipAndResumes) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, models, {"typhoon-turbo-q5_0"});
  auto fixtures = tiny.parent_path();
  auto list = temp / "list.tsv", out = temp / "out.tsv";
  // The first clip has a vocabulary and an extra field. The second points at a file that does not
  // exist.
  ASSERT_TRUE(files::write(list, "c1\t" + (fixtures / test::english_sentence).string() + "\tbudget, schedule\tnote\n" +
                                     "c2\t" + (temp / "missing.wav").string() + "\n"));

  // The missing clip ends the run; the finished clip stays in the output.
  testing::internal::CaptureStdout();
  // A false result marks the failed run, and the printed progress is thrown away.
  auto failed = transcribe::bench(model, list, out);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  std::string first = files::read(out).value_or("");
  EXPECT_TRUE(std::regex_match(first, std::regex("c1\t[^\t\n]*\n"))) << first;

  // The second list repeats c1, adds c3 with a CRLF ending, and adds a line with no tab. c1 is
  // already in the output, so only c3 runs and its line is appended after the first run's text.
  ASSERT_TRUE(files::write(list, "c1\t" + (fixtures / test::english_sentence).string() + "\n" + "c3\t" +
                                     (fixtures / test::thai_sentence).string() + "\r\n" + "comment without tab\n"));
  std::string printed = captured([&] { ASSERT_TRUE(transcribe::bench(model, list, out)); });
  EXPECT_TRUE(std::regex_match(printed, std::regex("1 clips, [1-9][0-9]*s of audio in [0-9]+s\n"))) << printed;
  std::string second = files::read(out).value_or("");
  EXPECT_TRUE(second.starts_with(first));
  EXPECT_TRUE(std::regex_match(second.substr(first.size()), std::regex("c3\t[^\t\n]*\n"))) << second;

  // A third run finds every listed id already done, so it transcribes nothing and leaves the
  // output file as it was.
  printed = captured([&] { ASSERT_TRUE(transcribe::bench(model, list, out)); });
  EXPECT_EQ(printed, "0 clips, 0s of audio in 0s\n");
  EXPECT_EQ(files::read(out).value_or(""), second);
}

TEST_F(SpeechToolsModel, LangPrintsTheEnglishSharePerFile) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, models, {"small"});
  // Points the data folder at the temporary one, so the "small" id is found among the linked
  // models.
  test::ScopedEnv data("DUVUZAV_DATA", (temp / "data").string());
  auto english = (tiny.parent_path() / test::english_sentence).string();
  auto thai = (tiny.parent_path() / test::thai_sentence).string();
  auto silence = temp / "silence.wav";
  ASSERT_TRUE(transcribe::write_wav(silence, std::vector<float>(3 * 16000, 0.0f)));

  // With no files after the model id, nothing is printed.
  EXPECT_EQ(captured([] { lang_tool({"duvuzav", "--lang", "small"}); }), "");
  std::string out = captured([&] { lang_tool({"duvuzav", "--lang", "small", english, thai, silence.string()}); });
  std::smatch lines;
  // Each file gets its path, its English share as Some(x) or None, and a time in milliseconds.
  // Silence gives None.
  ASSERT_TRUE(std::regex_match(out, lines,
                               std::regex("([^\t\n]+)\tSome\\(([0-9.e-]+)\\)\t[0-9]+ ms\n"
                                          "([^\t\n]+)\tSome\\(([0-9.e-]+)\\)\t[0-9]+ ms\n"
                                          "([^\t\n]+)\tNone\t[0-9]+ ms\n")))
      << out;
  EXPECT_EQ(lines[1], english);
  // The English clip has to score above one half and the Thai clip below it.
  EXPECT_GT(std::stof(lines[2]), 0.5f);
  EXPECT_EQ(lines[3], thai);
  EXPECT_LT(std::stof(lines[4]), 0.5f);
  EXPECT_EQ(lines[5], silence.string());
}

}  // namespace
}  // namespace duvuzav
