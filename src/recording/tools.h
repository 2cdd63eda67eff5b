// Developer tools of the recording subsystem. Each takes the whole argument list (the program, its
// flag, then the tool's own arguments), prints to stdout and returns when done; a usage error ends the
// process as a fatal failure (crash record, exit code 101).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duvuzav {

// --capture <secs> <out-prefix>: records both tracks for that long, then writes <out-prefix>-others.wav
// (the speaker track at 16 kHz) and <out-prefix>-mic.wav (silence of the same length).
void capture_tool(const std::vector<std::string>& args);

// --game-check [count]: prints the full-screen check once a second, count times (10 by default).
void game_check_tool(const std::vector<std::string>& args);
// The same with the check and the pause between checks given (tests).
void game_check_tool(const std::vector<std::string>& args, const std::function<std::optional<std::string>()>& check,
                    const std::function<void()>& pause);

}  // namespace duvuzav
