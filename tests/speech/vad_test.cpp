/*
 * Tests the voice-activity layer. Detector times in centiseconds become sample ranges clamped to
 * the track, and empty or reversed regions are dropped. load_vad returns an error instead of
 * aborting on missing, corrupt or wrong files, and the regions found do not depend on the thread
 * count.
 */
#include "speech/vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/files.h"
#include "model_fixtures.h"
#include "support/fakes.h"

namespace duvuzav::transcribe {
namespace {

// One centisecond is 160 samples at 16 kHz: 5 gives 800, and 6.24 gives 998.4, floored to 998.
// Negative values and NaN clamp to 0, and 6.25, 1e30 and infinity clamp to the length of 1000.
TEST(VadRegions, CentisecondsBecomeClampedSampleRanges) {
  struct Case {
    float centiseconds;
    size_t sample;
  } cases[] = {
      {0.0f, 0},        {5.0f, 800},   {-3.0f, 0},
      {std::nanf(""), 0}, {1e30f, 1000}, {std::numeric_limits<float>::infinity(), 1000},
      {6.25f, 1000},    {6.24f, 998},  {6.2399f, 998},
  };
  for (const auto& c : cases) EXPECT_EQ(region_sample(c.centiseconds, 1000), c.sample) << c.centiseconds;

  // {3,3} is empty and {4,3} reversed, so both are dropped. {5,99} ends at the clamp of 1000,
  // {-1,1} starts at 0, and output keeps the input's order.
  SpeechRegion regions[] = {{0.0f, 2.0f}, {3.0f, 3.0f}, {4.0f, 3.0f}, {5.0f, 99.0f}, {-1.0f, 1.0f}};
  auto ranges = region_ranges(regions, 1000);
  std::vector<std::pair<size_t, size_t>> expected = {{0, 320}, {800, 1000}, {0, 160}};
  EXPECT_EQ(ranges, expected);
}

TEST(VadModel, MissingAndWrongFilesFailWithoutAbort) {
  test::TempDir dir;
  auto missing = load_vad(dir / "missing.bin", 2);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message().empty());

  ASSERT_TRUE(files::write(dir / "text.bin", "not a voice-activity model"));
  EXPECT_FALSE(load_vad(dir / "text.bin", 2));

  FIXTURE_OR_SKIP(vad, test::vad_model);
  std::string bytes = files::read(vad).value();
  ASSERT_TRUE(files::write(dir / "half.bin", std::string_view(bytes).substr(0, bytes.size() / 2)));
  // Half of a valid file must fail, while the whole file loads.
  EXPECT_FALSE(load_vad(dir / "half.bin", 2));
  EXPECT_TRUE(load_vad(vad, 2));

  FIXTURE_OR_SKIP(whisper, test::random_model);  // a speech model given as the detector
  EXPECT_FALSE(load_vad(whisper, 2));
}

// The recognisers run the detector on one thread because its regions do not depend on the count.
TEST(VadModel, RegionsDoNotDependOnTheThreadCount) {
  FIXTURE_OR_SKIP(vad, test::vad_model);
  FIXTURE_OR_SKIP(wav, test::english_sentence);
  std::vector<float> samples = test::with_pauses({test::fixture_samples(wav), test::fixture_samples(wav)}, 1.5f);
  // Each call loads a fresh detector with the given thread count and returns the raw start and end
  // of every region.
  auto regions = [&](int threads) {
    auto context = load_vad(vad, threads);
    EXPECT_TRUE(context);
    std::vector<std::pair<float, float>> out;
    if (!context) return out;
    for (const SpeechRegion& region : detect_speech(context->get(), samples, VadSettings{}).value_or(std::vector<SpeechRegion>{}))
      out.emplace_back(region.start, region.end);
    return out;
  };
  auto one = regions(1);
  EXPECT_GE(one.size(), 2u);
  EXPECT_EQ(one, regions(4));
}

}  // namespace
}  // namespace duvuzav::transcribe
