// Transcription requests with the real tiny model (installed under a catalog file name in the data
// folder) and the real voice-activity model: live chunks through the host's own transcriber, clips
// through the program's clip transcription, in this process and through the executable's pipes.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.h"
#include "native/host_process.h"
#include "native/messages.h"
#include "speech/model_catalog.h"
#include "speech/model_fixtures.h"
#include "speech/upload.h"
#include "store/settings.h"
#include "support/fakes.h"

namespace duvuzav::native {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view SENTENCE_WORDS[] = {"meeting", "tomorrow", "morning", "bring",
                                               "budget",  "report",   "project", "schedule"};

int words_found(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return static_cast<int>(std::count_if(std::begin(SENTENCE_WORDS), std::end(SENTENCE_WORDS),
                                        [&](std::string_view word) { return text.find(word) != std::string::npos; }));
}

std::string base64_of(std::span<const float> samples) { return upload::encode_base64_url(upload::pcm16_bytes(samples)); }

class Transcribe : public ::testing::Test {
 protected:
  void SetUp() override { test::clear_data_dir(); }

  void set_language(const std::string& language, const std::string& vocabulary = "") {
    store::Settings settings;
    settings.language = language;
    settings.vocabulary = vocabulary;
    ASSERT_TRUE(store::save_settings(settings));
  }
  // The tiny model under the English model's file name (so no download is ever started), and the
  // voice-activity model.
  void install_models(const std::filesystem::path& tiny, const std::filesystem::path& vad) {
    std::filesystem::create_symlink(tiny, model::path(model::ENGLISH_MODEL).value());
    std::filesystem::create_symlink(vad, model::vad_path());
  }

  test::TempDir scratch;
  test::ScopedEnv data{"DUVUZAV_DATA", test::test_data_dir().string()};
  test::ScopedEnv home{"HOME", scratch.path().string()};
};

TEST_F(Transcribe, LiveChunksKeepTheirPromptTailAndFollowTheLanguage) {
  FIXTURE_OR_SKIP(tiny, test::tiny_model);
  FIXTURE_OR_SKIP(vad, test::vad_model);
  FIXTURE_OR_SKIP(sentence_path, test::english_sentence);
  std::vector<float> sentence = test::fixture_samples(sentence_path);
  // "auto" decodes with the Thai model at first: the tiny model stands in for it here.
  std::filesystem::create_symlink(tiny, model::path(model::THAI_MODEL).value());
  std::filesystem::create_symlink(vad, model::vad_path());
  set_language("auto", "Duvuzav");

  HostState state;
  state.prompt_tail = "kept";
  Json silence = {{"type", "transcribe"}, {"pcm", base64_of(std::vector<float>(32000, 0.0f))}};
  EXPECT_EQ(handle(state, silence).value(), Json({{"ok", true}, {"text", ""}}));
  EXPECT_EQ(state.prompt_tail, "kept");  // no speech: the tail stays
  EXPECT_EQ(handle(state, {{"type", "transcribe"}, {"pcm", "AA"}}).value(), Json({{"ok", true}, {"text", ""}}));
  ASSERT_TRUE(state.transcriber);
  EXPECT_EQ(state.transcriber->language, "th");

  // English chunks vote the follower over to English; the transcriber decodes English from then on.
  Json english = {{"type", "transcribe"}, {"pcm", base64_of(sentence)}, {"prompt", "ignored"}, {"lang", "th"}};
  for (int i = 0; i < 3; ++i) {
    std::string before = state.prompt_tail;
    auto reply = handle(state, english);
    ASSERT_TRUE(reply) << reply.error().full();
    std::string text = (*reply)["text"];
    EXPECT_EQ(state.prompt_tail, text.empty() ? before : prompt_tail(text));
  }
  EXPECT_EQ(state.language.current, "en");
  EXPECT_EQ(state.transcriber->language, "en");
  state.prompt_tail.clear();  // the sentence itself as the prompt can make the model skip it
  auto reply = handle(state, english);
  ASSERT_TRUE(reply) << reply.error().full();
  std::string text = (*reply)["text"];
  EXPECT_GE(words_found(text), 3) << text;
  EXPECT_EQ(state.prompt_tail, prompt_tail(text));

  // A chunk that is too long leaves the state as it was.
  std::string tail = state.prompt_tail;
  Json long_chunk = {{"type", "transcribe"}, {"pcm", base64_of(std::vector<float>(MAX_CHUNK_SAMPLES + 1, 0.0f))}};
  EXPECT_EQ(handle(state, long_chunk).error().full(), "audio chunk too long");
  EXPECT_EQ(state.prompt_tail, tail);
}

TEST_F(Transcribe, TheHostTranscribesOnceTheModelArrives) {
  FIXTURE_OR_SKIP(tiny, test::tiny_model);
  FIXTURE_OR_SKIP(vad, test::vad_model);
  FIXTURE_OR_SKIP(sentence_path, test::english_sentence);
  std::string pcm = base64_of(test::fixture_samples(sentence_path));
  set_language("en");
  test::HostProcess host(scratch / "stderr");

  // No model yet: the live chunk fails and nothing is kept; "missing pcm" only once a transcriber exists.
  host.request({{"type", "transcribe"}, {"pcm", pcm}, {"id", 1}});
  EXPECT_EQ(host.reply(), Json({{"error", NO_SPEECH_MODEL}, {"id", 1}, {"ok", false}}));
  host.request({{"type", "transcribe"}});
  EXPECT_EQ(host.reply()["error"], NO_SPEECH_MODEL);

  install_models(tiny, vad);
  host.request({{"type", "transcribe"}, {"pcm", pcm}});
  Json live = host.reply(120s);
  ASSERT_EQ(live["ok"], true) << live;
  EXPECT_GE(words_found(live["text"]), 3) << live;
  host.request({{"type", "transcribe"}, {"pcm", 5}});
  EXPECT_EQ(host.reply()["error"], "missing pcm");
  host.request({{"type", "transcribe"}, {"pcm", "a*b"}});
  EXPECT_EQ(host.reply()["error"], "bad base64");

  // A clip goes through the program's clip transcription; `upload` must be exactly true.
  host.request({{"type", "transcribe"}, {"upload", true}, {"pcm", pcm}, {"lang", "en"}, {"prompt", "budget"}});
  Json clip = host.reply(120s);
  ASSERT_EQ(clip["ok"], true) << clip;
  EXPECT_GE(words_found(clip["text"]), 3) << clip;
  host.request({{"type", "transcribe"}, {"upload", true}});
  EXPECT_EQ(host.reply()["error"], "missing pcm");
  host.request({{"type", "transcribe"}, {"upload", "true"}, {"pcm", base64_of(std::vector<float>(16000, 0.0f))}});
  EXPECT_EQ(host.reply(120s), Json({{"ok", true}, {"text", ""}}));  // a live chunk: silence, no text

  host.close_input();
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace duvuzav::native
