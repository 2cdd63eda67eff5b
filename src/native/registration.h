// Registration of the program's own executable as the native-messaging host of the companion browser
// extension, for Chrome, Edge, Brave and Chromium: the manifest in the data folder, and the same
// manifest in each browser's per-user NativeMessagingHosts folder, where the browsers look for it.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::native {

// The host's name: the application identifier.
inline constexpr std::string_view HOST_NAME = "app.duvuzav.desktop";
// The two identifiers of the companion extension, in the order the manifest lists them.
inline constexpr std::array<std::string_view, 2> EXTENSION_IDS = {"pakdmhefcoblgjinhdpamfeklcbjgoni",
                                                                  "hmcbalpkejofdngihacpmnkbljgefodp"};

// The manifest naming `host_path` as the host executable.
Json manifest(std::string_view host_path);

// The browsers' per-user manifest folders under the user's configuration folder, in the order they
// are registered: Chrome, Edge, Brave, Chromium.
std::vector<std::filesystem::path> browser_manifest_dirs(const std::filesystem::path& config_home);

struct Registration {
  std::filesystem::path executable;   // the host, made absolute
  std::filesystem::path data_dir;     // where native-host.json goes
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME or ~/.config
};

// Writes native-host.json in the data folder (in place), then "app.duvuzav.desktop.json" into each
// browser's folder in order (each replaced whole, folders made when missing). The first failure ends
// the run and is returned; what was written before it stays. Everything is rewritten on every call.
Result<void> register_at(const Registration& where);

// The registration of the running executable with the process's data folder, done at every start of
// the desktop application. (`register` itself is a reserved word.)
Result<void> register_host();

}  // namespace duvuzav::native
