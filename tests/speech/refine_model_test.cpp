// The refine of a stored meeting with the real tiny model and the real detector.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/files.h"
#include "core/text.h"
#include "recording/after_meeting.h"
#include "speech/echo.h"
#include "speech/refine.h"
#include "speech/wav.h"
#include "speech_tools_data.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "store/settings.h"
#include "support/fakes.h"

namespace duvuzav::refine {
namespace {

constexpr std::string_view id = "desktop-refine1";

struct RefineModel : testing::Test {
  void SetUp() override {
    test::clear_data_dir();
    std::filesystem::create_directories(store::data_dir() / "audio");
  }
  void TearDown() override { set_game_wait({}); }

  // Reports all time since its previous call as waited for a game, so the time rule never stops a
  // refine on a machine that other test processes keep busy; counts its calls.
  void wait_absorbing_time() {
    set_game_wait([this, last = std::chrono::steady_clock::now()]() mutable {
      ++waits;
      auto now = std::chrono::steady_clock::now();
      return now - std::exchange(last, now);
    });
  }
  int waits = 0;

  // The speaker track holds the English sample; the microphone track, as long, holds the English
  // sentence from 2 s on.
  void record_meeting(const std::filesystem::path& fixtures, Json live_entries) {
    std::vector<float> others = test::fixture_samples(fixtures / test::english_sample);
    std::vector<float> sentence = test::fixture_samples(fixtures / test::english_sentence);
    std::vector<float> mic(others.size(), 0.0f);
    std::copy(sentence.begin(), sentence.end(), mic.begin() + 32000);
    ASSERT_TRUE(transcribe::write_wav(store::audio_path(id, "others", true), others));
    ASSERT_TRUE(transcribe::write_wav(store::audio_path(id, "mic", true), mic));
    ASSERT_TRUE(store::save_meeting(
        Json{{"id", id}, {"title", "t"}, {"status", "ended"}, {"language", "en"}, {"entries", std::move(live_entries)}}));
    store::Settings settings;
    settings.language = "en";
    ASSERT_TRUE(store::save_settings(settings));
  }
};

TEST_F(RefineModel, ReplacesTheLiveTranscriptWithLabelledParagraphs) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, store::models_dir(), {"large-v3-turbo-q5_0"});
  record_meeting(tiny.parent_path(), Json::array({Json{{"id", "a-1"}, {"speaker", "ฉัน"}, {"text", "hi"}, {"t", 0}}}));
  wait_absorbing_time();

  std::vector<float> fractions;
  auto replaced = refine(id, "", [&](float f) { fractions.push_back(f); });
  ASSERT_TRUE(replaced) << replaced.error().full();
  EXPECT_TRUE(*replaced);

  Json meeting = store::get_meeting(id).value().value();
  EXPECT_EQ(meeting["refined"], true);
  EXPECT_EQ(meeting["title"], "t");
  const Json& entries = meeting["entries"];
  ASSERT_GE(entries.size(), 2u);
  std::string mine, theirs;
  uint64_t previous = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    uint64_t t = entry["t"].get<uint64_t>();
    EXPECT_EQ(entry["id"], "r" + std::to_string(t) + "-" + std::to_string(i));
    EXPECT_LE(previous, t);
    previous = t;
    std::string speaker = entry["speaker"];
    ASSERT_TRUE(speaker == "ฉัน" || speaker == "ผู้เข้าประชุม") << speaker;
    (speaker == "ฉัน" ? mine : theirs) += test::lower(entry["text"].get<std::string>()) + " ";
  }
  EXPECT_NE(mine.find("budget"), std::string::npos) << mine;
  EXPECT_NE(theirs.find("rule"), std::string::npos) << theirs;
  EXPECT_EQ(mine.find("rule"), std::string::npos) << mine;

  // Progress runs over both tracks up to 1; the games were asked before the load and every window.
  ASSERT_GE(fractions.size(), 4u);
  EXPECT_TRUE(std::ranges::is_sorted(fractions));
  EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
  EXPECT_EQ(waits, int(fractions.size()) + 1);
  // The tracks stay for the caller to remove.
  EXPECT_TRUE(files::exists(store::audio_path(id, "mic", true)));
  EXPECT_TRUE(files::exists(store::audio_path(id, "others", true)));
}

TEST_F(RefineModel, KeepsTheLiveTextWhenTheRefinedOneIsFarShorter) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, store::models_dir(), {"large-v3-turbo-q5_0"});
  Json live = Json::array({Json{{"id", "a-1"}, {"speaker", "ฉัน"}, {"text", std::string(5000, 'x')}, {"t", 0}}});
  record_meeting(tiny.parent_path(), live);
  wait_absorbing_time();

  testing::internal::CaptureStderr();
  auto replaced = refine(id, "", [](float) {});
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replaced) << replaced.error().full();
  EXPECT_FALSE(*replaced);
  EXPECT_TRUE(std::regex_search(log, std::regex("\\[refine\\] desktop-refine1: kept the live text \\([0-9]+ chars vs 5000 live\\)\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\\[refine\\] desktop-refine1: echo gate muted [0-9]+% of the mic\n")))
      << log;
  Json meeting = store::get_meeting(id).value().value();
  EXPECT_EQ(meeting["entries"], live);
  EXPECT_FALSE(meeting.contains("refined"));
}

// A person (or the sync) renames a speaker after the recording ended: before the program died and
// was started again, or while the refine runs. Either way the refine writes nothing over that.
TEST_F(RefineModel, LinesChangedSinceTheRecordingEndedAreKept) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, store::models_dir(), {"large-v3-turbo-q5_0"});
  const Json live = Json::array({Json{{"id", "a-1"}, {"speaker", "ผู้เข้าประชุม"}, {"text", "rules"}, {"t", 0}},
                                 Json{{"id", "b-2"}, {"speaker", "ฉัน"}, {"text", "budget"}, {"t", 2000}}});
  Json renamed = live;
  renamed[0]["speaker"] = "นก";
  auto rename = [&] { ASSERT_TRUE(store::patch_meeting(id, {{"entries", renamed}})); };
  struct Case {
    const char* name;
    bool while_it_runs;
    const char* why;
  } cases[] = {
      {"renamed, then the program died and started again", false, "changed after the recording ended"},
      {"renamed while the refine runs", true, "changed while it ran"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_meeting(tiny.parent_path(), live);
    session::mark_unrefined(id);  // the stop
    const std::string ended = session::unrefined_mark(id)->lines;
    int waits = 0;
    set_game_wait([&, last = std::chrono::steady_clock::now()]() mutable {
      if (c.while_it_runs && ++waits == 3) rename();  // between two windows of the speaker's pass
      auto now = std::chrono::steady_clock::now();
      return now - std::exchange(last, now);
    });
    if (!c.while_it_runs) {
      rename();
      auto recovered = session::recover_unfinished_meetings();
      ASSERT_TRUE(recovered);
      ASSERT_EQ(recovered->refine, std::vector<std::string>{std::string(id)});
    }

    testing::internal::CaptureStderr();
    auto replaced = refine(id, ended, [](float) {});
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(replaced) << replaced.error().full();
    EXPECT_FALSE(*replaced);
    EXPECT_NE(log.find(std::string("[refine] desktop-refine1: its lines were ") + c.why + "; kept them\n"),
              std::string::npos)
        << log;
    Json meeting = store::get_meeting(id).value().value();
    EXPECT_EQ(meeting["entries"], renamed);
    EXPECT_FALSE(meeting.contains("refined"));
    session::unmark_unrefined(id);
  }
}

// The live lines of a recording cut off by a crash end where the recording does not, each track at
// its own point, and the live decode words and splits speech its own way: what was said past them is
// transcribed from the tracks and added once, among them in time order.
TEST_F(RefineModel, SpeechPastTheLiveLinesIsAddedOnceInTimeOrder) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, store::models_dir(), {"large-v3-turbo-q5_0"});
  // The other side says a piece of the English sample, then the user another one, 6 s later.
  const std::vector<float> sample = test::fixture_samples(tiny.parent_path() / test::english_sample);
  ASSERT_GE(sample.size(), 30u * 16000);
  std::vector<float> others(26 * 16000, 0.0f), mic(26 * 16000, 0.0f);
  std::copy_n(sample.begin(), 10 * 16000, others.begin());
  std::copy_n(sample.begin() + 20 * 16000, 10 * 16000, mic.begin() + 16 * 16000);
  ASSERT_TRUE(transcribe::write_wav(store::audio_path(id, "others", false), others));
  ASSERT_TRUE(transcribe::write_wav(store::audio_path(id, "mic", false), mic));
  store::Settings settings;
  settings.language = "en";
  ASSERT_TRUE(store::save_settings(settings));
  auto save = [&](Json entries) {
    ASSERT_TRUE(store::save_meeting({{"id", id}, {"title", "t"}, {"status", "ended"}, {"language", "en"}, {"entries", entries}}));
  };
  save(Json::array());
  wait_absorbing_time();
  // The whole recording heard from its start: each side's speech as the tail pass hears it.
  ASSERT_TRUE(transcribe_tail(id, {}, {}));
  const Json heard = store::get_meeting(id).value().value()["entries"];
  auto said_by = [](const Json& lines, std::string_view speaker) {
    std::string text;
    for (const Json& line : lines)
      if (line["speaker"] == speaker) text += line["text"].get<std::string>() + " ";
    return text;
  };
  auto letters = [](std::string_view text) {
    return std::ranges::count_if(text::decode(text), [](char32_t c) { return text::is_alphanumeric(c); });
  };

  // Each side's live line holds the first words of its speech, in the live decode's own spelling
  // (lower case, no punctuation), and the recording went on past it.
  Json live = Json::array();
  for (const char* speaker : {"ผู้เข้าประชุม", "ฉัน"}) {
    const auto first = std::find_if(heard.begin(), heard.end(), [&](const Json& line) { return line["speaker"] == speaker; });
    ASSERT_NE(first, heard.end()) << heard;
    std::vector<std::string> words;
    std::istringstream in(test::lower((*first)["text"].get<std::string>()));
    for (std::string word; in >> word;) {
      std::erase_if(word, [](char c) { return std::ispunct(static_cast<unsigned char>(c)) && c != '\''; });
      if (!word.empty()) words.push_back(word);
    }
    ASSERT_GE(words.size(), 8u) << *first;
    std::string text;
    for (size_t i = 0; i < words.size() * 2 / 5; ++i) text += (i ? " " : "") + words[i];
    live.push_back(Json{{"id", std::string("a-") + speaker}, {"speaker", speaker}, {"text", text}, {"t", (*first)["t"]}});
  }
  save(live);

  const TailStarts from = tail_starts(Json{{"entries", live}}, "ฉัน", "ผู้เข้าประชุม");
  ASSERT_GE(from.mic_ms, 15000u);  // the user's speech, not the other side's, sets where the user's track starts
  std::vector<float> fractions;
  auto added = transcribe_tail(id, from, [&](float f) { fractions.push_back(f); });
  ASSERT_TRUE(added) << added.error().full();
  ASSERT_GE(*added, 2u);
  const Json now = store::get_meeting(id).value().value()["entries"];
  ASSERT_EQ(now.size(), live.size() + *added);
  EXPECT_TRUE(std::is_sorted(now.begin(), now.end(), [](const Json& a, const Json& b) { return a["t"] < b["t"]; })) << now;
  for (const Json& kept : live) EXPECT_NE(std::find(now.begin(), now.end(), kept), now.end()) << kept;
  for (const char* speaker : {"ผู้เข้าประชุม", "ฉัน"}) {
    SCOPED_TRACE(speaker);
    // Once each: the live line and what was added hold about as many letters as the side said.
    const std::string all = said_by(heard, speaker);
    const std::string after = said_by(now, speaker);
    EXPECT_NEAR(double(letters(after)) / double(letters(all)), 1.0, 0.15) << after << "\nheard: " << all;
    // And the side's last words are there.
    const auto last = std::find_if(heard.rbegin(), heard.rend(), [&](const Json& line) { return line["speaker"] == speaker; });
    EXPECT_GT(transcribe::echo_share((*last)["text"].get<std::string>(), after), 0.6f) << after;
  }
  // Progress over the work done, up to 1.
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::ranges::is_sorted(fractions));
  EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
}

// A speaker track cut off before its first sample (a header only) is a track in which nothing was
// said, beside a microphone track that holds a second of silence: both passes hear nothing, and fail
// at nothing.
TEST_F(RefineModel, ATrackWithAHeaderOnlyIsHeardAsSilence) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, store::models_dir(), {"typhoon-turbo-q5_0"});
  ASSERT_TRUE(files::write(store::audio_path(id, "others", false), transcribe::wav_header(0)));
  ASSERT_TRUE(transcribe::write_wav(store::audio_path(id, "mic", false), std::vector<float>(16000, 0.0f)));
  ASSERT_TRUE(store::save_meeting(Json{{"id", id}, {"title", "t"}, {"status", "ended"}, {"entries", Json::array()}}));
  wait_absorbing_time();

  auto refined = refine(id, "", [](float) {});
  ASSERT_TRUE(refined) << refined.error().full();
  EXPECT_FALSE(*refined);
  auto added = transcribe_tail(id, {0, 0}, [](float) {});
  ASSERT_TRUE(added) << added.error().full();
  EXPECT_EQ(*added, 0u);
}

TEST_F(RefineModel, NothingToRefineAndFailuresLeaveTheMeeting) {
  // No tracks, then tracks without a meeting document: nothing to refine.
  EXPECT_EQ(refine(id, "", {}).value_or(true), false);
  ASSERT_TRUE(transcribe::write_wav(store::audio_path(id, "others", false), std::vector<float>(16000, 0.0f)));
  ASSERT_TRUE(transcribe::write_wav(store::audio_path(id, "mic", false), std::vector<float>(16000, 0.0f)));
  EXPECT_EQ(refine(id, "", {}).value_or(true), false);

  // A meeting whose model is missing: the load error comes back and the meeting is unchanged.
  Json meeting = {{"id", id}, {"entries", Json::array()}};
  ASSERT_TRUE(store::save_meeting(meeting));
  auto failed = refine(id, "", {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().full().find("ggml-typhoon-whisper-turbo-q5_0.bin"), std::string::npos) << failed.error().full();
  EXPECT_EQ(store::get_meeting(id).value().value(), meeting);

  // A broken track is an error too.
  ASSERT_TRUE(files::write(store::audio_path(id, "mic", false), "not a wav"));
  EXPECT_FALSE(refine(id, "", {}));
}

}  // namespace
}  // namespace duvuzav::refine
