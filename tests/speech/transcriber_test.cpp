/*
 * Tests the transcription layer in two tiers: pure rules run without any model, and the other
 * tests need model or recording fixtures and begin with FIXTURE_OR_SKIP. The pure rules are the
 * decode budget per sample count, control-token and script filters, merging segments into one
 * utterance, and joining speech ranges with 3200 zero samples. A Transcriber is created from a
 * loaded model, a language and an optional detector path. Its speech_only keeps detected speech,
 * and run decodes with a prompt into a Result holding optional text, so "no text" is success, not
 * error. All audio here is 16 kHz.
 */
#include "speech/transcriber.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <whisper.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "model_fixtures.h"
#include "speech/language.h"
#include "support/fakes.h"

namespace duvuzav::transcribe {
namespace {

// How many of the words occur in the text, ignoring case.
int words_found(std::string_view text, std::initializer_list<std::string_view> words) {
  // The text is lower-cased once, so every listed word must be given in lower case; the match is a
  // substring search, so "report" also counts inside "reports".
  std::string lower = text::to_lower(text);
  int found = 0;
  // The comparison adds 0 or 1, so each word counts at most once however often it occurs.
  for (std::string_view word : words) found += lower.find(word) != std::string::npos;
  return found;
}

// Words of the spoken English sentence; the tiny model hears most of them.
constexpr std::initializer_list<std::string_view> sentence_words = {
    "meeting", "tomorrow", "morning", "bring", "budget", "report", "project", "schedule"};

// A pure sine wave with no speech in it, used where the detector and decoder must find nothing.
std::vector<float> tone(float seconds, float frequency, float amplitude) {
  // The sample count is seconds times 16000, truncated: 2.0 s gives 32000 samples.
  std::vector<float> samples(size_t(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = amplitude * std::sin(2.0f * float(M_PI) * frequency * float(i) / 16000.0f);
  return samples;
}

// The rows pin the step edges. 123199 samples still get an audio context of 512 and 123200 get
// 768, and the same happens at 205120, 287040 and 368960. The token budget only grows, from 40 at
// 17600 samples to 474 at 480000, and an empty input still gets {512, 24}.
TEST(DecodeBudget, AudioContextAndTokenBudgetFollowTheLength) {
  struct Case {
    size_t samples;
    DecodeBudget budget;
  } cases[] = {
      {17600, {512, 40}},    {123199, {512, 139}},  {123200, {768, 139}},  {160000, {768, 174}},
      {205119, {768, 216}},  {205120, {1024, 216}}, {287039, {1024, 293}}, {287040, {1280, 293}},
      {368959, {1280, 369}}, {368960, {1500, 369}}, {480000, {1500, 474}}, {0, {512, 24}},
  };
  // The sample count is streamed on failure so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(decode_budget(c.samples), c.budget) << c.samples;
}

TEST(SegmentRules, ControlTokensAndGarbageScripts) {
  // Bracketed markers of the [_X_] and <|x|> forms count as control tokens.
  for (std::string_view token : {"[_BEG_]", "[_TT_150]", "<|en|>", "<|endoftext|>"}) EXPECT_TRUE(is_control_token(token));
  // A lone bracket, text with a leading blank, a bracketed word such as [music] and an unclosed
  // "<b" are ordinary text.
  for (std::string_view token : {"[", "<", " hello", "[music]", "<b"}) EXPECT_FALSE(is_control_token(token));

  // U+FFFD marks garbage in every language. Cyrillic, Arabic, Hangul and Han text is garbage
  // unless the language's own script matches it, as Cyrillic for ru, kana for ja and Thai for th.
  // Latin text and emoji pass under en.
  struct Case {
    std::string_view text, language;
    bool garbage;
  } cases[] = {
      {"hello \xEF\xBF\xBD", "ja", true},  // U+FFFD for any language
      {"привет", "th", true},               {"привет", "en", true},   {"привет", "ru", false},
      {"مرحبا", "en", true},                {"こんにちは", "ja", false}, {"こんにちは", "th", true},
      {"안녕하세요", "en", true},            {"会议", "en", true},       {"ประชุมงบประมาณ", "th", false},
      {"budget report", "en", false},      {"ok 😀", "en", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_garbage(c.text, c.language), c.garbage) << c.text << " " << c.language;
}

TEST(SegmentRules, UtteranceKeepsConfidentSpeechWithoutNearDuplicates) {
  // The helper takes text, no-speech probability and confidence; the two trailing fields are zero
  // in every row.
  auto segment = [](std::optional<std::string> text, float no_speech, float confidence) {
    return DecodedSegment{std::move(text), no_speech, confidence, 0, 0};
  };
  // The first three rows show both limits are inclusive: no-speech 0.6 with confidence 0.4 is
  // kept, while 0.61 or 0.39 drops the segment. Missing or blank text is skipped. "hello world!"
  // after "hello world" counts as a near duplicate, and a Cyrillic segment under th is dropped.
  // Kept segments are joined with one space, and a repeated word collapses to a single one.
  struct Case {
    std::vector<DecodedSegment> segments;
    std::string language;
    std::optional<std::string> text;
  } cases[] = {
      {{segment("  hello there ", 0.6f, 0.4f)}, "en", "hello there"},  // both limits are kept
      {{segment("hello there", 0.61f, 0.9f)}, "en", std::nullopt},
      {{segment("hello there", 0.1f, 0.39f)}, "en", std::nullopt},
      {{segment(std::nullopt, 0.1f, 0.9f), segment("   ", 0.1f, 0.9f)}, "en", std::nullopt},
      {{segment("hello world", 0.1f, 0.9f), segment("hello world!", 0.1f, 0.9f)}, "en", "hello world"},
      {{segment("good morning", 0.1f, 0.9f), segment("привет всем", 0.1f, 0.9f)}, "th", "good morning"},
      {{segment("こんにちは皆さん", 0.1f, 0.9f)}, "ja", "こんにちは皆さん"},
      {{segment("first part", 0.1f, 0.9f), segment("second part", 0.1f, 0.9f)}, "en", "first part second part"},
      {{segment("[Music]", 0.1f, 0.9f)}, "en", std::nullopt},  // the clean-up rejects what is left
      {{segment("yes yes yes yes", 0.1f, 0.9f)}, "en", "yes"},
  };
  // Both the trimmed text and the empty result (std::nullopt) are compared exactly.
  for (const auto& c : cases) EXPECT_EQ(utterance_text(c.segments, c.language), c.text);
}

// Each sample holds its index plus one, so every output value names its source index and a zero
// can only be inserted silence.
TEST(SpeechJoin, RangesAreJoinedByPointTwoSecondsAndNeedHalfASecond) {
  std::vector<float> samples(40000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i + 1);
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  // No ranges, no speech.
  EXPECT_FALSE(join_speech(samples, Ranges{}));
  // The ranges are half-open, so {0, 7999} holds 7999 samples, one short of the 8000 (half a
  // second) minimum.
  EXPECT_FALSE(join_speech(samples, Ranges{{0, 7999}}));
  // 4000 plus 3999 samples is still 7999; the silence placed between ranges does not count toward
  // the minimum.
  EXPECT_FALSE(join_speech(samples, Ranges{{0, 4000}, {10000, 13999}}));
  // Exactly 8000 samples from one range pass, and the output starts at index 100, not at zero.
  auto one = join_speech(samples, Ranges{{100, 8100}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 8000u);
  EXPECT_EQ(one->front(), 101.0f);  // no silence before the first range

  // Two ranges of 4000 samples are joined by 3200 zeros (0.2 s), 11200 samples in all.
  auto two = join_speech(samples, Ranges{{0, 4000}, {10000, 14000}});
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 4000u + 3200u + 4000u);
  // The first range ends at index 3999, whose value is 4000.
  EXPECT_EQ((*two)[3999], 4000.0f);
  for (size_t i = 4000; i < 7200; ++i) ASSERT_EQ((*two)[i], 0.0f) << i;
  // The second range starts at source index 10000, value 10001, right after the zeros.
  EXPECT_EQ((*two)[7200], 10001.0f);
}

// A missing detector file is quietly treated as "no detector", while an unreadable one logs "[vad]
// disabled: " to stderr. Both still yield a working Transcriber.
TEST(Transcriber, VadFileMissingIsSilentAndBrokenIsReported) {
  FIXTURE_OR_SKIP(random, test::random_model);
  ModelHandle model = load(random).value();
  test::TempDir dir;

  // Capture must start before create so any message it prints is caught.
  testing::internal::CaptureStderr();
  auto without = Transcriber::create(model, "en", dir / "missing.bin");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->has_vad);
  // Whatever the machine, the default thread count lies between 2 and 8.
  EXPECT_GE(without->threads, 2);
  EXPECT_LE(without->threads, 8);

  ASSERT_TRUE(files::write(dir / "broken.bin", "not a model"));
  testing::internal::CaptureStderr();
  auto broken = Transcriber::create(model, "en", dir / "broken.bin");
  std::string stderr_text = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->has_vad);
  EXPECT_NE(stderr_text.find("[vad] disabled: "), std::string::npos) << stderr_text;

  // Without VAD every sample is speech.
  std::vector<float> short_noise(100, 0.25f);
  // With no detector even 100 samples come back unchanged, although join_speech would refuse
  // anything under 8000.
  EXPECT_EQ(without->speech_only(short_noise), short_noise);
}

TEST(Transcriber, NulCharactersNeverReachTheLibrary) {
  FIXTURE_OR_SKIP(random, test::random_model);
  // The language arrives as three bytes with a NUL inside; the stored language is "en", so the NUL
  // is removed rather than cutting the string short.
  auto transcriber = Transcriber::create(load(random).value(), std::string_view("e\0n", 3), std::nullopt);
  ASSERT_TRUE(transcriber);
  EXPECT_EQ(transcriber->language, "en");
  transcriber->set_language(std::string_view("t\0h", 3));
  EXPECT_EQ(transcriber->language, "th");
  std::vector<float> noise = tone(1.0f, 300.0f, 0.1f);
  // Prompts with NULs inside, or made only of NULs and a blank, must still give a successful run.
  EXPECT_TRUE(transcriber->run(noise, std::string_view("budget\0 report", 14)));
  EXPECT_TRUE(transcriber->run(noise, std::string_view("\0 \0", 3)));
}

// RealModelTest supplies model and vad_path; make expects the detector to load, pins the thread
// count, warms up and moves the Transcriber out.
struct RealModel : test::RealModelTest {
  Transcriber make(std::string_view language) {
    auto made = Transcriber::create(model, language, vad_path);
    EXPECT_TRUE(made);
    EXPECT_TRUE(made->has_vad);
    made->threads = 2;  // test binaries run side by side
    made->warmup();
    return std::move(*made);
  }
};

TEST_F(RealModel, EnglishSpeechGivesRecognisableText) {
  FIXTURE_OR_SKIP(sentence_path, test::english_sentence);
  FIXTURE_OR_SKIP(sample_path, test::english_sample);
  Transcriber transcriber = make("en");

  // The first assert checks for no error, the second that some text came back at all.
  auto sentence = transcriber.run(test::fixture_samples(sentence_path), "");
  ASSERT_TRUE(sentence) << sentence.error().full();
  ASSERT_TRUE(*sentence);
  // At least 4 of the 8 sentence words must appear.
  EXPECT_GE(words_found(**sentence, sentence_words), 4) << **sentence;

  std::vector<float> sample = test::fixture_samples(sample_path);
  // resize cuts the recording to 160000 samples (10 s), or pads it with zeros if it is shorter.
  sample.resize(10 * 16000);  // an utterance-sized piece
  auto piece = transcriber.run(sample, "Wikipedia");
  ASSERT_TRUE(piece) << piece.error().full();
  ASSERT_TRUE(*piece);
  // At least 2 of the 3 words, with the prompt's "Wikipedia" among them.
  EXPECT_GE(words_found(**piece, {"rule", "wikipedia", "ignore"}), 2) << **piece;
}

// Three inputs without speech: digital silence, a 440 Hz tone at amplitude 0.3 and a 50 Hz hum at
// 0.001. For each, the detector keeps nothing and run succeeds with no text.
TEST_F(RealModel, SilenceAndToneGiveNothing) {
  Transcriber transcriber = make("en");
  struct Case {
    const char* name;
    std::vector<float> samples;
  } cases[] = {
      {"silence", std::vector<float>(3 * 16000, 0.0f)},
      {"tone", tone(2.0f, 440.0f, 0.3f)},
      {"faint noise", tone(3.0f, 50.0f, 0.001f)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(transcriber.speech_only(c.samples)) << c.name;
    auto text = transcriber.run(c.samples, "");
    ASSERT_TRUE(text) << c.name;
    EXPECT_FALSE(*text) << c.name << ": " << **text;
  }
}

// Two copies of the sentence with a 2 s pause give at least two regions. The detector is run
// directly with 200 ms minimum silence and 150 ms padding, and speech_only must reproduce its
// ranges exactly.
TEST_F(RealModel, DetectedSpeechIsJoinedByExactlyPointTwoSecondsOfSilence) {
  FIXTURE_OR_SKIP(sentence_path, test::english_sentence);
  std::vector<float> sentence = test::fixture_samples(sentence_path);
  std::vector<float> samples = test::with_pauses({sentence, sentence}, 2.0f);
  Transcriber transcriber = make("en");

  auto regions = detect_speech(transcriber.vad.get(), samples, VadSettings{.min_silence_ms = 200, .pad_ms = 150});
  ASSERT_TRUE(regions);
  auto ranges = region_ranges(*regions, samples.size());
  ASSERT_GE(ranges.size(), 2u);
  size_t spoken = 0;
  // Ranges are half-open, so end minus first is the sample count.
  for (auto [first, end] : ranges) spoken += end - first;

  auto speech = transcriber.speech_only(samples);
  ASSERT_TRUE(speech);
  // One 3200-sample gap per join: three ranges would add 6400 zeros.
  EXPECT_EQ(speech->size(), spoken + 3200 * (ranges.size() - 1));
  // The first range starts the output; the second follows 3200 zeros after it.
  size_t first_length = ranges[0].second - ranges[0].first;
  EXPECT_TRUE(std::equal(samples.begin() + ptrdiff_t(ranges[0].first), samples.begin() + ptrdiff_t(ranges[0].second),
                         speech->begin()));
  EXPECT_TRUE(std::all_of(speech->begin() + ptrdiff_t(first_length), speech->begin() + ptrdiff_t(first_length + 3200),
                          [](float sample) { return sample == 0.0f; }));
  EXPECT_TRUE(std::equal(samples.begin() + ptrdiff_t(ranges[1].first), samples.begin() + ptrdiff_t(ranges[1].second),
                         speech->begin() + ptrdiff_t(first_length + 3200)));

  // Short bursts of speech: the detector's regions decide, and under 8000 samples of speech is none.
  bool some_refused = false, some_kept = false;
  // Bursts from 0.1 to 0.8 s of the sentence's start are padded to 3 s. For each, speech_only must
  // keep the burst exactly when the detector's regions add up to 8000 samples or more.
  for (float seconds : {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.8f}) {
    // 0.8 s takes the first 12800 samples.
    std::vector<float> burst(sentence.begin(), sentence.begin() + ptrdiff_t(seconds * 16000));
    burst.resize(3 * 16000, 0.0f);
    auto found = detect_speech(transcriber.vad.get(), burst, VadSettings{.min_silence_ms = 200, .pad_ms = 150});
    ASSERT_TRUE(found);
    size_t burst_speech = 0;
    for (auto [first, end] : region_ranges(*found, burst.size())) burst_speech += end - first;
    bool kept = transcriber.speech_only(burst).has_value();
    EXPECT_EQ(kept, burst_speech >= 8000) << seconds << " s: " << burst_speech << " samples of speech";
    (kept ? some_kept : some_refused) = true;
  }
  // Both outcomes must occur, so the 8000-sample threshold is really crossed inside the range
  // tested.
  EXPECT_TRUE(some_kept && some_refused);
}

// On a Thai transcriber, english_share scores English speech above 0.9 and Thai speech below 0.2.
// It returns nothing for clips under 1.5 s or with zero threads, and run still yields Thai text.
TEST_F(RealModel, ThaiScoresThaiAndEnglishScoresEnglish) {
  FIXTURE_OR_SKIP(english_path, test::english_sentence);
  FIXTURE_OR_SKIP(thai_path, test::thai_sentence);
  Transcriber transcriber = make("th");
  std::vector<float> english = test::fixture_samples(english_path), thai = test::fixture_samples(thai_path);

  auto english_share = transcriber.english_share(english);
  auto thai_share = transcriber.english_share(thai);
  ASSERT_TRUE(english_share && thai_share);
  EXPECT_GT(*english_share, 0.9f);
  EXPECT_LT(*thai_share, 0.2f);

  // Under 1.5 s nothing is scored; from 1.5 s on it is.
  EXPECT_FALSE(transcribe::english_share(transcriber.state, std::span(english).first(23999), transcriber.threads));
  EXPECT_TRUE(transcribe::english_share(transcriber.state, std::span(english).first(24000), transcriber.threads));
  // A thread count of 0 gives no score either.
  EXPECT_FALSE(transcribe::english_share(transcriber.state, english, 0));

  auto thai_text = transcriber.run(thai, "");
  ASSERT_TRUE(thai_text);
  ASSERT_TRUE(*thai_text);
  // decode turns the UTF-8 text into code points; at least one must fall in the Thai block U+0E00
  // to U+0E7F.
  EXPECT_TRUE(std::ranges::any_of(text::decode(**thai_text), [](char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }))
      << **thai_text;
}

TEST_F(RealModel, EachTranscriberKeepsTheSwitchesOfItsOwnModel) {
  FIXTURE_OR_SKIP(thai_path, test::thai_sentence);
  FIXTURE_OR_SKIP(tiny_path, test::tiny_model);
  std::vector<float> thai = test::fixture_samples(thai_path);
  Transcriber plain = make("th");
  // The same weights under a Thai turbo model's name: biased towards English, no timestamps.
  test::TempDir dir;
  // The link has only a different name from tiny_path, so any change in behaviour comes from the
  // file name alone.
  std::filesystem::create_symlink(tiny_path, dir / "ggml-typhoon-tiny.bin");
  auto typhoon_model = load(dir / "ggml-typhoon-tiny.bin");
  ASSERT_TRUE(typhoon_model) << typhoon_model.error().full();
  auto typhoon = Transcriber::create(*typhoon_model, "th", vad_path);
  ASSERT_TRUE(typhoon);
  typhoon->threads = 2;
  // The global flag reflects the most recent load, which is the linked name.
  ASSERT_TRUE(loaded_model_wants_no_timestamps());

  // Applied to odds, a factor of 20000 turns a plain share of 0.1 (odds 1/9) into odds of about
  // 2222, a share near 0.9996.
  auto plain_share = plain.english_share(thai), biased_share = typhoon->english_share(thai);
  ASSERT_TRUE(plain_share && biased_share);
  EXPECT_LT(*plain_share, 0.2f);  // the last load does not bias a transcriber on another model
  EXPECT_GT(*biased_share, 0.99f);  // odds times 20000
  auto text = plain.run(thai, "");
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_TRUE(*text);
}

// Two transcribers share one model (same state.model) and decode at the same time, each in its own
// jthread.
TEST_F(RealModel, TwoTranscribersOnOneModelDecodeAtOnce) {
  FIXTURE_OR_SKIP(sentence_path, test::english_sentence);
  std::vector<float> sentence = test::fixture_samples(sentence_path);
  Transcriber first = make("en"), second = make("en");
  EXPECT_EQ(first.state.model, second.state.model);
  Result<std::optional<std::string>> results[2];
  {
    // Each jthread joins when the inner block closes, so both results are written before the loop
    // reads them.
    std::jthread a([&] { results[0] = first.run(sentence, ""); });
    std::jthread b([&] { results[1] = second.run(sentence, ""); });
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().full();
    ASSERT_TRUE(*result);
    EXPECT_GE(words_found(**result, sentence_words), 4) << **result;
  }
}

// A recording decodes every second or so, and each decode allocates and frees buffers of megabytes
// (the library's padded audio and spectrogram, the longer utterances' samples). Those must stay mapped
// by themselves: carved from an arena between blocks that outlive the decode, they grow it for good.
// The sampler's vocabulary-sized blocks, allocated and freed for every token, must not: a fresh
// mapping per token costs about a hundred page faults each, thousands of times per recording.
TEST_F(RealModel, BuffersOfADecodesSizeStayMappedByThemselvesAndPerTokenBlocksAreReused) {
  FIXTURE_OR_SKIP(sample_path, test::english_sample);
  std::vector<float> sample = test::fixture_samples(sample_path);
  Transcriber transcriber = make("en");
  // The warm-up decodes put the allocator in the state a recording leaves it in before anything is
  // measured.
  for (size_t seconds : {2, 10, 25}) {  // a partial line's, a line's, the longest decode
    std::vector<float> piece(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(seconds * 16000));
    ASSERT_TRUE(transcriber.run(piece, "")) << seconds;
  }
  // hblkhd counts bytes in malloc's separately mapped blocks. Its growth across one allocation is
  // the block size when malloc mapped it afresh, and 0 when the block came from an arena.
  auto mapped_by_malloc = [](size_t size) {
    const size_t mapped_before = mallinfo2().hblkhd;
    void* block = std::malloc(size);
    asm volatile("" : : "r"(block) : "memory");  // the block is really allocated, not optimised away
    const size_t mapped = mallinfo2().hblkhd - mapped_before;
    std::free(block);
    return mapped;
  };
  // The spectrogram of the shortest decode (1.1 s and 30 s of padding, 80 bands), 2 and 4 MiB.
  for (size_t size : {size_t(3110) * 80 * sizeof(float), size_t(2) << 20, size_t(4) << 20})
    EXPECT_GE(mapped_by_malloc(size), size) << size << " bytes came from an arena";

  // One token's distribution, built and dropped a hundred times: the same memory each time.
  const size_t distribution = size_t(whisper_n_vocab(transcriber.state.context())) * sizeof(double);
  // Zero growth means the block came from an arena and was not mapped on its own.
  EXPECT_EQ(mapped_by_malloc(distribution), 0u);
  // RUSAGE_THREAD counts only this thread's minor faults, so faults on other threads do not
  // disturb the count.
  auto minor_faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  const long faults_before = minor_faults();
  // Filling both arrays touches every page, so each round would fault if the memory were freshly
  // mapped.
  for (int token = 0; token < 100; ++token) {
    std::vector<double> probabilities(distribution / sizeof(double), 1.0), cumulative(probabilities.size(), 0.0);
    asm volatile("" : : "r"(probabilities.data()), "r"(cumulative.data()) : "memory");
  }
  // Mapped afresh, each round would fault in every page of both arrays (about 200 pages).
  EXPECT_LT(minor_faults() - faults_before, 400);
}

}  // namespace
}  // namespace duvuzav::transcribe
