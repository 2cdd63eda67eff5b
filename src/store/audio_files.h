// Names of a meeting's two recorded tracks ("mic" and "others"), their clean-up, the models folder.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace duvuzav::store {

// audio/<id>-<track>.wav, or audio/<id>-<track>.tmp.wav when not final.
std::filesystem::path audio_path(std::string_view meeting_id, std::string_view track, bool final);
// The final pair when both exist, else the temporary pair when both exist. None for an invalid id.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> audio_files(std::string_view meeting_id);
// Removes the temporary tracks, and the final ones too with `all`; failures (and invalid ids) are ignored.
void delete_audio(std::string_view meeting_id, bool all);
// Removes every "*.tmp.wav" in the audio folder (left over by an interrupted run), except the
// temporary tracks of the meetings in `keep`.
void clean_temp_audio(std::span<const std::string> keep = {});

std::filesystem::path models_dir();

}  // namespace duvuzav::store
