// Real models and speech samples for the speech tests, made by `scripts/dev setup` in a cache outside
// the checkout (DUVUZAV_FIXTURES overrides where). A test that needs a missing one is skipped, or
// fails when DUVUZAV_REQUIRE_SERVICES=1.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace duvuzav::test

// Sets `variable` to the fixture's path, or skips the test (fails it when services are required).
#define FIXTURE_OR_SKIP(variable, name)                                                          \
  std::filesystem::path variable = ::duvuzav::test::fixtures_dir() / (name);                    \
  if (!std::filesystem::exists(variable)) {                                                      \
    if (::duvuzav::test::services_required()) FAIL() << "missing fixture " << variable;          \
    GTEST_SKIP() << "missing fixture " << variable << " (run scripts/dev setup)";                \
  }
