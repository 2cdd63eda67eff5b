// The developer tool `--download-model <model-id>`: downloads a catalog model into the models folder
// of DUVUZAV_DATA, printing progress on stdout.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/model_download.h"

namespace duvuzav::model {

// `args` are the arguments after the flag. Returns the exit code (0, or 1 after "error: ..." on
// stderr); a usage failure, a missing DUVUZAV_DATA or a store that cannot be set up end the process
// as a fatal failure.
int download_model_tool(const std::vector<std::string>& args);

// Hands "<percent>% (<MB> MB)\n" lines to `print` whenever the percentage has grown by 10 or more
// since the last line.
ProgressCallback percent_printer(std::function<void(std::string_view line)> print);

}  // namespace duvuzav::model
