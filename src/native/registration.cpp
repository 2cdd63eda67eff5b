#include "native/registration.h"

#include <cerrno>
#include <unistd.h>

#include "core/files.h"
#include "core/text.h"
#include "platform/environment.h"
#include "store/data_dir.h"

namespace duvuzav::native {
namespace {

constexpr std::string_view DELETED_SUFFIX = " (deleted)";

Result<std::filesystem::path> running_executable() {
  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0) return fail_errno(errno);
  if (static_cast<size_t>(length) == sizeof buffer) return fail_errno(ENAMETOOLONG);
  std::string_view path(buffer, static_cast<size_t>(length));
  // A file replaced while we run (an update) is named with " (deleted)" after its path.
  if (path.ends_with(DELETED_SUFFIX)) path.remove_suffix(DELETED_SUFFIX.size());
  return std::filesystem::path(std::string(path));
}

}  // namespace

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
  auto executable = TRY(running_executable());
  auto config_home = platform::config_home();
  if (!config_home) return fail("no per-user configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  return register_at({executable, store::data_dir(), *config_home});
}

}  // namespace duvuzav::native
