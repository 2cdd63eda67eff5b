/*
 * Reads KEY=VALUE assignments from environment files and finds the per-user base directories.
 * user_environment lists the .conf files in the environment.d folder under config_home, sorts
 * them, and has environment_file_value read each in turn, so a later file's value replaces an
 * earlier one; within one file the last matching line wins as well. The four *_home functions
 * share home_relative, which takes the variable only when it holds an absolute path.
 */
#include "platform/environment.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace duvuzav::platform {
namespace {

std::optional<std::filesystem::path> home_relative(const char* variable, const char* under_home) {
  // A variable that is set but empty or relative counts as unset and falls through to HOME.
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  // With XDG_CONFIG_HOME unset and HOME=/home/u this gives /home/u/.config; with HOME unset or
  // empty there is no answer.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / under_home;
  return std::nullopt;
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> environment_file_value(const std::filesystem::path& file, std::string_view name) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view rest = strip(line);
    if (rest.empty() || rest.front() == '#') continue;
    // The prefix is seven characters, and only a following space marks it.
    if (rest.starts_with("export ")) rest = strip(rest.substr(7));
    auto equals = rest.find('=');
    // The key is compared after trimming, so "KEY = v" assigns KEY.
    if (equals == std::string_view::npos || strip(rest.substr(0, equals)) != name) continue;
    std::string_view value = strip(rest.substr(equals + 1));
    // Quotes go only when both ends hold the same one: 'a' gives a, while "a' stays as it is;
    // nothing inside is unescaped.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // No early return: each later assignment of the name overwrites this one.
    found = std::string(value);
  }
  return found;
}

std::optional<std::string> user_environment(std::string_view name) {
  auto config = config_home();
  if (!config) return std::nullopt;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  // With the error_code form, a missing or unreadable folder leaves the list empty instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(*config / "environment.d", error))
    if (entry.path().extension() == ".conf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::optional<std::string> found;
  for (const auto& file : files)
    if (auto value = environment_file_value(file, name)) found = std::move(value);
  return found;
}

std::optional<std::string> machine_environment(std::string_view name) {
  return environment_file_value("/etc/environment", name);
}

std::optional<std::filesystem::path> config_home() { return home_relative("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> data_home() { return home_relative("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> state_home() { return home_relative("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> cache_home() { return home_relative("XDG_CACHE_HOME", ".cache"); }

}  // namespace duvuzav::platform
