// transcribe_pcm through the dispatcher on the runtime the desktop program uses (a thread of its own
// per call), with the real tiny model standing in for the speech models.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/dispatcher.h"
#include "speech/speech_tools_data.h"
#include "speech/upload.h"
#include "store/audio_files.h"
#include "support/fakes.h"

namespace duvuzav::app {
namespace {

TEST(DispatcherModel, TranscribePcmAnswersOnTheProgramsThreads) {
  MODELS_OR_SKIP(tiny, vad);
  test::clear_data_dir();
  test::install_models(tiny, vad, store::models_dir(), {"typhoon-turbo-q5_0", "large-v3-turbo-q5_0"});
  Shell shell{std::make_shared<test::RecordingAppHandle>(), std::make_shared<AppState>(), Runtime::threads()};

  std::string silence = upload::encode_base64_url(std::string(2 * 16000 * 2, '\0'));
  std::string sentence =
      upload::encode_base64_url(upload::pcm16_bytes(test::fixture_samples(tiny.parent_path() / test::english_sentence)));
  struct Case {
    const char* what;
    const std::string& pcm;
    const char* lang;
  };
  for (const Case& clip : {Case{"2 s of silence, Thai", silence, "th"}, Case{"2 s of silence, English", silence, "en"},
                           Case{"a spoken sentence", sentence, "en"}}) {
    SCOPED_TRACE(clip.what);
    auto answered = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = answered->get_future();
    ASSERT_TRUE(dispatch(shell, "transcribe_pcm", Json{{"pcm", clip.pcm}, {"prompt", ""}, {"lang", clip.lang}},
                         [answered](Answer got) { answered->set_value(std::move(got)); }));
    // Generous for a loaded machine: a clip takes seconds; a call that is never answered fails here.
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(3)), std::future_status::ready) << "no answer";
    Answer got = answer.get();
    ASSERT_TRUE(got) << got.error();
    if (clip.pcm == silence)
      EXPECT_EQ(*got, R"("")");
    else
      EXPECT_NE(test::lower(*got).find("meeting"), std::string::npos) << *got;
  }
}

}  // namespace
}  // namespace duvuzav::app
