#include "speech/language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace duvuzav::transcribe {
namespace {

TEST(EnglishShare, ProbabilitiesBecomeAShareWithTheThaiModelBias) {
  struct Case {
    float p_en, p_th;
    bool biased;
    std::optional<float> share;
    float tolerance = 1e-6f;
  } cases[] = {
      {0.01f, 0.03f, false, std::nullopt},  // neither language clearly enough
      {0.0f, 0.0f, true, std::nullopt},
      {0.03f, 0.03f, false, 0.5f},
      {0.9f, 0.1f, false, 0.9f},
      {0.03f, 0.03f, true, 0.99995f, 1e-5f},    // odds 20000
      {0.0001f, 0.9999f, true, 0.667f, 1e-3f},  // odds 2
      {0.0f, 0.5f, false, 1e-9f, 1e-9f},        // clamped, never exactly 0
      {0.0f, 0.5f, true, 2e-5f, 1e-5f},
      {0.5f, 0.0f, true, 1.0f},
      {0.5f, 0.0f, false, 1.0f},
  };
  for (const auto& c : cases) {
    auto share = share_from_probabilities(c.p_en, c.p_th, c.biased);
    ASSERT_EQ(share.has_value(), c.share.has_value()) << c.p_en << " " << c.p_th;
    if (share) {
      EXPECT_NEAR(*share, *c.share, c.tolerance) << c.p_en << " " << c.p_th << " " << c.biased;
    }
  }
}

// The language after each share, or "" where no switch happens.
std::vector<std::string> follow(AutoLang& switcher, const std::vector<float>& shares) {
  std::vector<std::string> out;
  for (float share : shares) out.push_back(switcher.observe(share).value_or(""));
  return out;
}

TEST(AutoLang, SwitchesOnAClearRunOfOtherVotesOnly) {
  using V = std::vector<std::string>;
  AutoLang fresh;
  EXPECT_EQ(follow(fresh, {0.9f, 0.8f, 0.6f}), (V{"", "", "en"}));
  EXPECT_EQ(fresh.current, "en");
  EXPECT_TRUE(fresh.window.empty());
  // After a switch, two votes never switch back; the third clear one does.
  EXPECT_EQ(follow(fresh, {0.1f, 0.2f, 0.3f}), (V{"", "", "th"}));

  AutoLang mixed;  // 4 of 5 is not enough, 5 of 6 is
  EXPECT_EQ(follow(mixed, {0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.9f}), (V{"", "", "", "", "", "en"}));

  AutoLang edge;  // a share of exactly 0.5 is a Thai vote
  EXPECT_EQ(follow(edge, {0.5f, 0.5f, 0.5f, 0.51f, 0.51f, 0.51f}), (V{"", "", "", "", "", ""}));
  EXPECT_EQ(edge.window.size(), 6u);

  AutoLang english{{}, "en"};
  EXPECT_EQ(follow(english, {0.4f, 0.3f, 0.2f}), (V{"", "", "th"}));
  AutoLang unknown{{}, "ja"};  // anything but "en" behaves like Thai
  EXPECT_EQ(follow(unknown, {0.9f, 0.9f, 0.9f}), (V{"", "", "en"}));
}

TEST(SmoothLanguages, ClearSharesDecideAloneOthersByNeighbourMajority) {
  using S = std::vector<std::optional<float>>;
  using V = std::vector<std::string>;
  std::optional<float> none;
  struct Case {
    S shares;
    V languages;
  } cases[] = {
      {{none, 0.95f, 0.3f, 0.4f, none}, {"th", "en", "th", "th", "th"}},
      {{0.6f, 0.7f, 0.3f}, {"en", "en", "en"}},
      {{none, none, none}, {"th", "th", "th"}},
      {{}, {}},
      {{0.9f, 0.2f}, {"en", "th"}},                      // the bounds are inclusive
      {{0.6f, 0.4f}, {"th", "th"}},                      // a tie is Thai
      {{0.8f, 0.1f, 0.1f, 0.1f, 0.6f, 0.6f, 0.6f, 0.6f},  // the window reaches three on each side
       {"th", "th", "th", "th", "en", "en", "en", "en"}},
  };
  for (const auto& c : cases) EXPECT_EQ(smooth_languages(c.shares), c.languages);
}

}  // namespace
}  // namespace duvuzav::transcribe
