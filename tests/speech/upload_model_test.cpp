// Clip transcription with the real tiny model: the kept transcriber follows the clip's model and
// language.
#include <gtest/gtest.h>

#include "speech/model_download.h"
#include "speech/upload.h"
#include "speech/whisper_context.h"
#include "speech_tools_data.h"
#include "store/audio_files.h"
#include "store/settings.h"
#include "support/fakes.h"
#include "support/http_server.h"

namespace duvuzav::upload {
namespace {

std::string clip_of(const std::filesystem::path& wav) { return encode_base64_url(pcm16_bytes(test::fixture_samples(wav))); }

TEST(UploadModel, ClipsTranscribeWithTheModelOfTheirLanguage) {
  MODELS_OR_SKIP(tiny, vad);
  test::clear_data_dir();
  test::install_models(tiny, vad, store::models_dir(), {"typhoon-turbo-q5_0"});
  store::Settings settings;
  settings.vocabulary = "budget";
  ASSERT_TRUE(store::save_settings(settings));
  // The English model is missing: an English clip starts its download (from a host that never
  // answers here) and is transcribed with the Thai model in English meanwhile.
  test::HttpServer host([](const test::RecordedRequest&) {
    test::Reply reply;
    reply.never_answer = true;
    return reply;
  });
  model::test_hooks::set_host(host.url());
  model::test_hooks::set_stall_timeout(std::chrono::seconds(1));

  std::string english = clip_of(tiny.parent_path() / test::english_sentence);
  auto text = transcribe_pcm(english, "", "en");
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_NE(test::lower(*text).find("meeting"), std::string::npos) << *text;
  EXPECT_EQ(transcribe::loaded_model_name(), "ggml-typhoon-whisper-turbo-q5_0.bin");
  model::wait_for_background();
  ASSERT_FALSE(host.requests().empty());
  EXPECT_TRUE(host.requests()[0].path().ends_with("/ggml-large-v3-turbo-q5_0.bin")) << host.requests()[0].target;

  // Once the English model is there, the next English clip switches to it; a Thai clip switches back.
  test::install_models(tiny, vad, store::models_dir(), {"large-v3-turbo-q5_0"});
  text = transcribe_pcm(english, "the meeting starts at nine", "en");
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_NE(test::lower(*text).find("project"), std::string::npos) << *text;
  EXPECT_EQ(transcribe::loaded_model_name(), "ggml-large-v3-turbo-q5_0.bin");
  auto thai = transcribe_pcm(clip_of(tiny.parent_path() / test::thai_sentence), "", "th");
  ASSERT_TRUE(thai) << thai.error().full();
  EXPECT_EQ(transcribe::loaded_model_name(), "ggml-typhoon-whisper-turbo-q5_0.bin");

  // Silence is no error, only no text.
  EXPECT_EQ(transcribe_pcm(encode_base64_url(std::string(32000 * 2, '\0')), "", "th").value_or("<error>"), "");

  model::test_hooks::set_host(std::nullopt);
  model::test_hooks::set_stall_timeout(std::chrono::seconds(60));
}

}  // namespace
}  // namespace duvuzav::upload
