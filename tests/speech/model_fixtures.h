// Real models and speech samples for the speech tests, made by `scripts/dev setup` in a cache outside
// the checkout (DUVUZAV_FIXTURES overrides where). A test that needs a missing one is skipped, or
// fails when DUVUZAV_REQUIRE_SERVICES=1.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "speech/wav.h"
#include "speech/whisper_context.h"

namespace duvuzav::test {

inline std::filesystem::path fixtures_dir() {
  const char* dir = std::getenv("DUVUZAV_FIXTURES");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : "/var/cache/duvuzav/fixtures";
}

inline bool services_required() {
  const char* value = std::getenv("DUVUZAV_REQUIRE_SERVICES");
  return value != nullptr && std::string_view(value) == "1";
}

inline constexpr const char* tiny_model = "ggml-tiny-q8_0.bin";
inline constexpr const char* random_model = "ggml-random-tiny.bin";
inline constexpr const char* vad_model = "ggml-silero-v5.1.2.bin";
inline constexpr const char* english_sample = "en-Wikipedia-Ignore_All_Rules.wav";
inline constexpr const char* english_sentence = "en-sentence.wav";
inline constexpr const char* thai_sentence = "th-sentence.wav";

// The 16 kHz samples of a fixture WAV file (empty when it cannot be read, which fails the test).
inline std::vector<float> fixture_samples(const std::filesystem::path& path) {
  auto audio = transcribe::read_wav(path);
  EXPECT_TRUE(audio) << path;
  if (!audio) return {};
  EXPECT_EQ(audio->rate, 16000u) << path;
  return std::move(audio->samples);
}

// Samples joined in order, with `gap` seconds of silence between them.
inline std::vector<float> with_pauses(std::initializer_list<std::vector<float>> parts, float gap) {
  std::vector<float> out;
  for (const auto& part : parts) {
    if (!out.empty()) out.insert(out.end(), size_t(gap * 16000), 0.0f);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace duvuzav::test

// Sets `variable` to the fixture's path, or skips the test (fails it when services are required).
#define FIXTURE_OR_SKIP(variable, name)                                                          \
  std::filesystem::path variable = ::duvuzav::test::fixtures_dir() / (name);                    \
  if (!std::filesystem::exists(variable)) {                                                      \
    if (::duvuzav::test::services_required()) FAIL() << "missing fixture " << variable;          \
    GTEST_SKIP() << "missing fixture " << variable << " (run scripts/dev setup)";                \
  }

namespace duvuzav::test {

// The real tiny model and the real Silero detector, loaded for each test (skipped without them).
struct RealModelTest : testing::Test {
  void SetUp() override {
    FIXTURE_OR_SKIP(model_path, tiny_model);
    FIXTURE_OR_SKIP(vad, vad_model);
    vad_path = vad;
    auto loaded = transcribe::load(model_path);
    ASSERT_TRUE(loaded) << loaded.error().full();
    model = *loaded;
  }
  transcribe::ModelHandle model;
  std::filesystem::path vad_path;
};

}  // namespace duvuzav::test
