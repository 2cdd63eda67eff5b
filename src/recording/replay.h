// Developer tools that run the recording pipeline on a pair of WAV files (microphone first, speaker
// output second) instead of live capture, printing on stdout what the live window would see.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "recording/worker.h"

namespace duvuzav::session {

// Feeds both files into the real worker loop at twice real time, headless (every event and status
// change printed), then prints "---- final" and the recording's lines. Uses the data folder's
// settings and models and the meeting "replay".
Result<void> replay(const std::filesystem::path& mic, const std::filesystem::path& others);
Result<void> replay(const std::filesystem::path& mic, const std::filesystem::path& others, const Seams& seams);

// The same decisions offline in one pass: both files are segmented first, all utterances sorted,
// and each one's fate printed (echo, English share, language switch, filtered, echo text, or the
// line). Language "auto" follows the language without changing the model and without redoing.
Result<void> simulate(const std::filesystem::path& mic, const std::filesystem::path& others,
                      const std::filesystem::path& model, std::string_view language);
Result<void> simulate(const std::filesystem::path& mic, const std::filesystem::path& others,
                      const std::filesystem::path& model, std::string_view language, const Seams& seams);

}  // namespace duvuzav::session

namespace duvuzav {

// --replay <mic.wav> <others.wav>, with DUVUZAV_DATA naming the data folder. `args` is the whole
// argument list (program, flag, arguments); usage failures end the process as fatal failures.
void replay_tool(const std::vector<std::string>& args);
// --live <mic.wav> <others.wav> [model-id] [lang]
void live_tool(const std::vector<std::string>& args);

}  // namespace duvuzav
