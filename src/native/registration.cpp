#include "native/registration.h"

#include "core/files.h"
#include "core/text.h"
#include "platform/environment.h"
#include "store/data_dir.h"

namespace duvuzav::native {

Json manifest(std::string_view host_path) {
  Json origins = Json::array();
  for (auto id : EXTENSION_IDS) origins.push_back("chrome-extension://" + std::string(id) + "/");
  return Json{{"allowed_origins", std::move(origins)},
              {"description", "Duvuzav! desktop bridge"},
              {"name", HOST_NAME},
              {"path", host_path},
              {"type", "stdio"}};
}

std::vector<std::filesystem::path> browser_manifest_dirs(const std::filesystem::path& config_home) {
  return {config_home / "google-chrome" / "NativeMessagingHosts",
          config_home / "microsoft-edge" / "NativeMessagingHosts",
          config_home / "BraveSoftware" / "Brave-Browser" / "NativeMessagingHosts",
          config_home / "chromium" / "NativeMessagingHosts"};
}

Result<void> register_at(const Registration& where) {
  // Browsers start the host by this path directly (no command interpreter), so every character a
  // file name can hold is fine, but the manifest is JSON text: a path that is not UTF-8 cannot be
  // written without naming another file.
  std::string host = std::filesystem::absolute(where.executable).string();
  if (!text::is_valid(host)) return fail("the executable's path is not valid UTF-8: " + text::sanitize(host));
  Json content = manifest(host);

  TRY(files::write(where.data_dir / "native-host.json", json::pretty(content)));
  std::string file_name = std::string(HOST_NAME) + ".json";
  for (const auto& folder : browser_manifest_dirs(where.config_home)) {
    TRY(files::create_directories(folder));
    // Replaced whole by a rename, so a browser starting the host meanwhile never reads half a file.
    TRY(store::write_atomic(folder / file_name, content));
  }
  return {};
}

Result<void> register_host() {
  auto executable = TRY(files::running_executable());
  auto config_home = platform::config_home();
  if (!config_home) return fail("no per-user configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  return register_at({executable, store::data_dir(), *config_home});
}

}  // namespace duvuzav::native
