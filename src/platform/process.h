// Child processes: started from an argument vector (never a shell command line), with every
// descriptor of ours closed in the child, and their standard streams serviced in one poll loop.
#pragma once

#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace duvuzav::platform {

struct Command {
  // An absolute path, or a name that is looked up on `search_path` (see find_program).
  std::string program;
  // Arguments after the program; each one reaches the child as one element, empty ones included.
  std::vector<std::string> args;
  // The child's working folder; none: ours.
  std::optional<std::filesystem::path> working_directory;
  // PATH of the child, and where a program name is looked up; none: ours, unchanged.
  std::optional<std::string> search_path;
};

struct ProcessOutput {
  // The exit code, or 128 plus the signal number when a signal ended the child.
  int exit_code = 0;
  std::string out;
  std::string err;
  // The child stopped reading before it had all of the input (its end of the pipe was closed):
  // the operating-system error of the failed write. The child was still waited for.
  std::optional<int> input_error;
};

// Starts a child of posix_spawn with the signal state of a program started afresh: every signal at
// its default action and none blocked. Without it a child takes on what this process ignores
// (SIGPIPE in the extension host) and holds blocked (the desktop program's requests to end, see
// end_request.h), and could then not be stopped or interrupted. Sets both flags on `attributes`.
void reset_child_signals(posix_spawnattr_t& attributes);

// The first folder of a colon-separated search path that holds an executable regular file of that
// name. Only absolute folders are searched: an empty or relative element would make the current
// folder decide which program runs. A name holding "/" or nothing is never found.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

// Starts the command with pipes on its standard input, output and error, writes `input` while
// reading both outputs (so a child that talks before it reads cannot stall), closes its input, and
// waits for it to end. Fails when the program is not found (ENOENT) or cannot be started; there is
// no time-out.
Result<ProcessOutput> run_process(const Command& command, std::string_view input);

}  // namespace duvuzav::platform
