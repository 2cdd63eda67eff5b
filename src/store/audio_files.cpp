/*
 * Maps each meeting's two recording tracks, "mic" and "others", to WAV files in the data
 * directory's audio folder, each either final or a ".tmp" file still being written, and finds,
 * deletes or sweeps them.
 */
#include "store/audio_files.h"

#include <algorithm>
#include <format>
#include <unistd.h>

#include "core/files.h"
#include "core/text.h"
#include "store/data_dir.h"
#include "store/meetings.h"

namespace duvuzav::store {

// For example, meeting "m1", track "mic", not final, gives audio/m1-mic.tmp.wav.
std::filesystem::path audio_path(std::string_view meeting_id, std::string_view track, bool final) {
  return data_dir() / "audio" / std::format("{}-{}{}.wav", meeting_id, track, final ? "" : ".tmp");
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> audio_files(std::string_view meeting_id) {
  if (!valid_meeting_id(meeting_id)) return std::nullopt;
  // The final pair is tried before the temporary one, and a pair counts only when both tracks
  // exist.
  for (bool final : {true, false}) {
    auto mic = audio_path(meeting_id, "mic", final);
    auto others = audio_path(meeting_id, "others", final);
    if (files::exists(mic) && files::exists(others)) return std::pair{mic, others};
  }
  return std::nullopt;
}

// Temporary tracks always go and final ones only with `all`; failed unlinks are ignored.
void delete_audio(std::string_view meeting_id, bool all) {
  if (!valid_meeting_id(meeting_id)) return;
  for (std::string_view track : {"mic", "others"}) {
    ::unlink(audio_path(meeting_id, track, false).c_str());
    if (all) ::unlink(audio_path(meeting_id, track, true).c_str());
  }
}

// Removes every ".tmp.wav" file in the folder except the temporary tracks of the meetings in
// `keep`.
void clean_temp_audio(std::span<const std::string> keep) {
  std::error_code error;
  std::filesystem::directory_iterator listing(data_dir() / "audio", error);
  if (error) return;
  auto kept = [&](const std::filesystem::path& path) {
    for (const auto& id : keep)
      for (std::string_view track : {"mic", "others"})
        if (path == audio_path(id, track, false)) return true;
    return false;
  };
  // A listing error ends the sweep quietly.
  for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    std::string name = text::sanitize(listing->path().filename().string());
    if (name.ends_with(".tmp.wav") && !kept(listing->path())) ::unlink(listing->path().c_str());
  }
}

std::filesystem::path models_dir() { return data_dir() / "models"; }

}  // namespace duvuzav::store
