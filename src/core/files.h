// Whole-file reads and writes with errors as values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace duvuzav::files {

Result<std::string> read(const std::filesystem::path& path);
// Creates or truncates the file, with the given mode for a new file (and set on an existing one).
Result<void> write(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);
// Writes all of `bytes` to an open descriptor (retrying short writes and interruptions).
Result<void> write_all(int fd, std::string_view bytes);
// Whether the file's metadata can be read.
bool exists(const std::filesystem::path& path);
// Creates a folder and its missing parents; the folders it creates get the given mode.
Result<void> create_directories(const std::filesystem::path& path, unsigned mode = 0700);
// The executable a /proc/<pid>/exe link names, also after the file was replaced on disk.
Result<std::filesystem::path> executable_behind(const std::filesystem::path& link);
// The absolute path of this process's executable (/proc/self/exe).
Result<std::filesystem::path> running_executable();

}  // namespace duvuzav::files
