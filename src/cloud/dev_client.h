// The developer cloud client (`--cloud <subcommand> [arg] [arg]`): one cloud operation per process,
// with the same operations the windows use, its outcome one line of JSON.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud {

inline constexpr const char* CLOUD_USAGE = "usage: --cloud send-code|verify|me|summarize|sign-out";

// Runs the subcommand at position 2 of the whole argument list (program, "--cloud", subcommand, ...)
// against the data folder already set up. Missing arguments are empty texts. Prints nothing itself.
Result<Json> cloud_client(const std::vector<std::string>& args);

// The `--cloud` flag: the data folder from DUVUZAV_DATA (else the fatal "set DUVUZAV_DATA"), the
// client, then the result as compact JSON and a line break on stdout, or "error: <chain>" on stderr
// and exit code 1.
void cloud_tool(const std::vector<std::string>& args);

}  // namespace duvuzav::cloud
