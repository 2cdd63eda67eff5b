// A models folder for the tools, refine and clip tests: the real tiny model and the real detector
// from the fixture cache, installed under catalog file names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "model_fixtures.h"
#include "speech/model_catalog.h"

namespace duvuzav::test {

// Links the fixture into `models` under the catalog file of each id (and the detector under its own
// name). Nothing is copied: the cache outlives every test.
inline void install_models(const std::filesystem::path& tiny, const std::filesystem::path& vad,
                           const std::filesystem::path& models, std::initializer_list<std::string_view> ids) {
  std::filesystem::create_directories(models);
  auto link = [&](const std::filesystem::path& target, const std::filesystem::path& name) {
    std::error_code ignored;
    std::filesystem::remove(models / name, ignored);
    std::filesystem::create_symlink(target, models / name);
  };
  for (std::string_view id : ids) link(tiny, std::string(model::lookup(id)->file));
  link(vad, std::string(model::VAD_FILE));
}

// Lower-case text for word checks.
inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace duvuzav::test

// The tiny model and the detector from the fixture cache, or a skipped test.
#define MODELS_OR_SKIP(tiny, vad)             \
  FIXTURE_OR_SKIP(tiny, ::duvuzav::test::tiny_model); \
  FIXTURE_OR_SKIP(vad, ::duvuzav::test::vad_model)
