// The speech models the program knows: their files in the models folder and where to download them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::model {

struct Row {
  std::string_view id;     // compared exactly
  std::string_view file;   // name in the models folder
  std::string_view label;  // shown by the settings page
  uint32_t sizeMb;
  std::string_view repository;  // path on the model host before the file name; empty: convert locally
};

// The model recordings use for Thai, and the multilingual one they switch to for English.
inline constexpr std::string_view THAI_MODEL = "typhoon-turbo-q5_0";
inline constexpr std::string_view ENGLISH_MODEL = "large-v3-turbo-q5_0";
// The voice-activity model, fetched at start-up.
inline constexpr std::string_view VAD_FILE = "ggml-silero-v5.1.2.bin";

std::span<const Row> catalog();

// The row, or "unknown model <id>".
Result<Row> lookup(std::string_view id);
// The download address; none for an unknown id and for models that must be converted locally.
std::optional<std::string> url(std::string_view id);
// The models folder joined with the row's file.
Result<std::filesystem::path> path(std::string_view id);
// Whether the English model's file is there.
bool english_ready();

std::string vad_url();
std::filesystem::path vad_path();

// Where a download is written until it has passed its checks: the final name with ".part" added.
std::filesystem::path part_path(const std::filesystem::path& final_path);

// The SHA-256 (64 lower-case hex digits) of the published file, when the program knows it.
std::optional<std::string> expected_sha256(std::string_view id);

// One row of the settings page's model list.
struct ModelInfo {
  std::string id;
  std::string file;
  std::string label;
  uint32_t sizeMb = 0;
  bool downloaded = false;
  bool downloadable = false;
};

// The models offered for download (the Thai model only).
std::vector<ModelInfo> list();
OrderedJson to_json(const ModelInfo& info);
OrderedJson to_json(const std::vector<ModelInfo>& infos);

// The model host's base address, without a trailing slash.
std::string host();

// Hooks for tests only: a loopback server in place of the model host, and a known digest for a
// model whose published digest the program does not carry.
namespace test_hooks {
void set_host(std::optional<std::string> base);  // none: the real host
void set_expected_sha256(std::string_view id, std::optional<std::string> hex);
}  // namespace test_hooks

}  // namespace duvuzav::model
