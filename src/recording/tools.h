// Developer tools of the recording subsystem, run from the command line with the arguments that follow
// their flag. Each prints to stdout and returns the exit code; a usage error ends the process as a
// fatal failure (crash record, exit code 101).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duvuzav {

// --capture <secs> <out-prefix>: records both tracks for that long, then writes <out-prefix>-others.wav
// (the speaker track at 16 kHz) and <out-prefix>-mic.wav (silence of the same length).
int capture_tool(const std::vector<std::string>& args);

// --game-check [count]: prints the full-screen check once a second, count times (10 by default).
int game_check_tool(const std::vector<std::string>& args);
// The same with the check and the pause between checks given (tests).
int game_check_tool(const std::vector<std::string>& args, const std::function<std::optional<std::string>()>& check,
                    const std::function<void()>& pause);

}  // namespace duvuzav
