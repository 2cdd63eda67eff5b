/*
 * Checks the output length and sample values of resample. Going down in rate, each output sample
 * is the mean of a box of input samples. Going up, each input sample is repeated. The output
 * length is the input length scaled by the rate ratio and rounded down, and a zero rate on either
 * side gives no output.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "speech/resample.h"

namespace duvuzav::transcribe {
namespace {

// Lengths come from in·to/from rounded down: 2 samples at 48 kHz give 0, 441 at 44.1 kHz give
// exactly 160, and equal rates keep all 5.
TEST(Resample, OutputLengthsFollowTheRatio) {
  struct Case {
    size_t in;
    uint32_t from, to;
    size_t out;
  } cases[] = {
      {0, 48000, 16000, 0},    {2, 48000, 16000, 0}, {3, 48000, 16000, 1},  {48000, 48000, 16000, 16000},
      {1, 8000, 16000, 2},     {441, 44100, 16000, 160}, {44100, 44100, 16000, 16000},
      {5, 16000, 16000, 5},    {5, 0, 16000, 0},     {5, 16000, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<float> input(c.in, 0.5f);
    EXPECT_EQ(resample(input, c.from, c.to).size(), c.out) << c.in << " " << c.from << "->" << c.to;
  }
}

TEST(Resample, AveragesBoxesWhenShrinkingAndRepeatsWhenGrowing) {
  // Six samples at a ratio of three make two boxes, (0.3, 0.6, 0.9) and (3.0, 0, 0), so the large
  // value shows up in the second mean only. Doubling the rate repeats each sample twice.
  EXPECT_EQ(resample(std::vector<float>{0.3f, 0.6f, 0.9f, 3.0f, 0.0f, 0.0f}, 48000, 16000),
            (std::vector<float>{(0.3f + 0.6f + 0.9f) / 3.0f, 1.0f}));
  EXPECT_EQ(resample(std::vector<float>{0.1f, -0.2f}, 8000, 16000), (std::vector<float>{0.1f, 0.1f, -0.2f, -0.2f}));

  // 44.1 kHz: boxes of two or three samples as floor(i · 2.75625) falls.
  std::vector<float> ramp(441);
  // With a ramp, each output equals the mean of the indices in its box, so the expected values
  // give away where each box starts and ends.
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  auto out = resample(ramp, 44100, 16000);
  ASSERT_EQ(out.size(), 160u);
  EXPECT_EQ(out[0], 0.5f);      // samples 0, 1
  EXPECT_EQ(out[1], 3.0f);      // samples 2, 3, 4
  EXPECT_EQ(out[2], 6.0f);      // samples 5, 6, 7
  EXPECT_EQ(out[159], 439.0f);  // samples 438, 439, 440
}

}  // namespace
}  // namespace duvuzav::transcribe
