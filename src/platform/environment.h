// The user's and the machine's persistent environment (what a login session starts with):
//   user:    KEY=VALUE files in $XDG_CONFIG_HOME/environment.d/*.conf (default ~/.config), read in
//            file-name order, a later assignment winning;
//   machine: /etc/environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace duvuzav::platform {

// The value of `name` in the user's environment files; none when no file assigns it.
std::optional<std::string> user_environment(std::string_view name);
// The value of `name` in the machine's environment file.
std::optional<std::string> machine_environment(std::string_view name);

// The value of `name` in one KEY=VALUE file (comments, blank lines, optional "export " and quotes).
std::optional<std::string> environment_file_value(const std::filesystem::path& file, std::string_view name);

// $XDG_CONFIG_HOME, else $HOME/.config; none when neither is set.
std::optional<std::filesystem::path> config_home();
// $XDG_DATA_HOME, else $HOME/.local/share; none when neither is set.
std::optional<std::filesystem::path> data_home();
// $XDG_STATE_HOME, else $HOME/.local/state; none when neither is set.
std::optional<std::filesystem::path> state_home();
// $XDG_CACHE_HOME, else $HOME/.cache; none when neither is set.
std::optional<std::filesystem::path> cache_home();

}  // namespace duvuzav::platform
