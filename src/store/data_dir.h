// The per-user data folder and the one writer of the program's JSON files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::store {

inline constexpr const char* APP_IDENTIFIER = "app.duvuzav.desktop";

// Decides the folder (DUVUZAV_DATA in the process, then in the user's environment files when not
// empty, then the fallback, then the per-user data home joined with the identifier). Creates nothing.
std::filesystem::path resolve_data_dir(const std::optional<std::filesystem::path>& fallback);

// The desktop application's start: the shell's per-application folder is the fallback.
Result<void> init(const std::optional<std::filesystem::path>& shell_folder);
// Creates `meetings` and `models` under the folder and keeps the folder unless one is kept already.
Result<void> init_with_dir(const std::filesystem::path& folder);
// The kept folder; the first call before any init resolves it without fallback.
std::filesystem::path data_dir();

// Every folder of the program is private to the user: created 0700 with its missing parents, and
// set to 0700 when it exists already (whatever made it). Fails only when it cannot be made.
Result<void> private_folder(const std::filesystem::path& folder);

// The web view's own storage (what the pages keep in their local storage) and cache: folders of
// their own beside, not inside, the data folder ($XDG_STATE_HOME and $XDG_CACHE_HOME joined with
// the identifier), made private. None without a home folder.
struct WebviewFolders {
  std::filesystem::path storage;
  std::filesystem::path cache;
};
Result<std::optional<WebviewFolders>> webview_folders();

// Replaces the file with the pretty JSON of `value` through "<name>.json.tmp" and a rename.
// Writers of one target are serialised, also against other processes of the program; the file is
// flushed before the rename and readable by the user only, and its folder is synced after it: once
// this returns, a power cut keeps the new file, so a later write can rely on it being there.
Result<void> write_atomic(const std::filesystem::path& target, const Json& value);
// The same for a text that is already the pretty JSON of a value.
Result<void> write_atomic_text(const std::filesystem::path& target, std::string_view bytes);

// The temporary path of write_atomic: the target's extension replaced by "json.tmp".
std::filesystem::path temporary_path(const std::filesystem::path& target);

namespace test_hooks {
// Called on the writing thread at each step of write_atomic that makes a file last: "renamed" with
// the target, then "folder synced" with its folder. Empty: nothing.
void watch_writes(std::function<void(std::string_view step, const std::filesystem::path& path)> watch);
}  // namespace test_hooks

}  // namespace duvuzav::store
