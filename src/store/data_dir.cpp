#include "store/data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"
#include "platform/environment.h"

namespace duvuzav::store {
namespace {

std::mutex data_dir_lock;
std::optional<std::filesystem::path> kept_dir;

Result<void> create_folders(const std::filesystem::path& folder) {
  TRY(private_folder(folder));
  TRY(private_folder(folder / "meetings"));
  TRY(private_folder(folder / "models"));
  // The recordings' folder is made by the first recording; one that exists is held to the same mode.
  if (files::exists(folder / "audio")) TRY(private_folder(folder / "audio"));
  return {};
}

void keep(const std::filesystem::path& folder) {
  if (!kept_dir) kept_dir = folder;
}

// One lock per target path within the process.
std::shared_ptr<std::mutex> target_lock(const std::filesystem::path& target) {
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::lock_guard guard(table_lock);
  auto& slot = table[target.lexically_normal().string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::mutex watch_lock;
std::function<void(std::string_view, const std::filesystem::path&)> watch;

// Called with the lock held, so that a watcher taken away is called no more.
void watched(std::string_view step, const std::filesystem::path& path) {
  std::lock_guard guard(watch_lock);
  if (watch) watch(step, path);
}

// A rename lasts through a power cut only once its folder is synced; some file systems keep a later
// write (of another file) and lose an earlier rename otherwise. A file system that cannot sync a
// folder at all has nothing more to offer: the write stands.
Result<void> sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  const int synced = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (synced != 0 && code != EINVAL && code != ENOTSUP) return fail_errno(code);
  watched("folder synced", folder);
  return {};
}

// Opens the temporary file and takes its advisory lock. Another process may have renamed the file
// we opened over its target while we waited for the lock; then we try again with a fresh file.
Result<int> open_locked(const std::filesystem::path& temporary) {
  for (;;) {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail_errno(errno);
    if (::flock(fd, LOCK_EX) != 0) {
      int code = errno;
      ::close(fd);
      return fail_errno(code);
    }
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && ::stat(temporary.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev)
      return fd;
    ::close(fd);
  }
}

}  // namespace

std::filesystem::path resolve_data_dir(const std::optional<std::filesystem::path>& fallback) {
  if (const char* value = std::getenv("DUVUZAV_DATA")) return std::filesystem::path(value);
  if (auto value = platform::user_environment("DUVUZAV_DATA"); value && !value->empty())
    return std::filesystem::path(*value);
  if (fallback) return *fallback;
  if (auto home = platform::data_home()) return *home / APP_IDENTIFIER;
  return std::filesystem::path(APP_IDENTIFIER);
}

Result<void> init(const std::optional<std::filesystem::path>& shell_folder) {
  return init_with_dir(resolve_data_dir(shell_folder));
}

Result<void> init_with_dir(const std::filesystem::path& folder) {
  std::lock_guard guard(data_dir_lock);
  TRY(create_folders(folder));
  keep(folder);
  return {};
}

std::filesystem::path data_dir() {
  std::lock_guard guard(data_dir_lock);
  if (!kept_dir) {
    auto folder = resolve_data_dir(std::nullopt);
    (void)create_folders(folder);
    keep(folder);
  }
  return *kept_dir;
}

Result<void> private_folder(const std::filesystem::path& folder) {
  TRY(files::create_directories(folder, 0700));
  // A folder someone else owns (a shared one named by DUVUZAV_DATA) keeps its mode: it is still usable.
  if (::chmod(folder.c_str(), 0700) != 0) log("[store] {} stays as it is: {}", folder.string(), std::strerror(errno));
  return {};
}

Result<std::optional<WebviewFolders>> webview_folders() {
  auto state = platform::state_home();
  auto cache = platform::cache_home();
  if (!state || !cache) return std::optional<WebviewFolders>();
  WebviewFolders folders{*state / APP_IDENTIFIER, *cache / APP_IDENTIFIER};
  TRY(private_folder(folders.storage));
  TRY(private_folder(folders.cache));
  // The pages' choices (theme, language) were kept where the web view put them by default, in the
  // data home: they move along once.
  if (auto data = platform::data_home()) {
    auto before = *data / APP_IDENTIFIER / "localstorage", now = folders.storage / "localstorage";
    if (files::exists(before) && !files::exists(now)) (void)::rename(before.c_str(), now.c_str());
  }
  return std::optional(folders);
}

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  return temporary.replace_extension("json.tmp");
}

Result<void> write_atomic(const std::filesystem::path& target, const Json& value) {
  return write_atomic_text(target, json::pretty(value));
}

Result<void> write_atomic_text(const std::filesystem::path& target, std::string_view bytes) {
  auto temporary = temporary_path(target);
  auto lock = target_lock(target);
  std::lock_guard guard(*lock);
  int fd = TRY(open_locked(temporary));
  auto failed = [&](int code) -> Result<void> {
    ::close(fd);
    return fail_errno(code);
  };
  if (::ftruncate(fd, 0) != 0) return failed(errno);
  ::fchmod(fd, 0600);
  if (auto written = files::write_all(fd, bytes); !written) {
    ::close(fd);
    return written;
  }
  if (::fdatasync(fd) != 0) return failed(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(errno);
  watched("renamed", target);
  auto synced = sync_folder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
  ::close(fd);  // releases the advisory lock only once the rename lasts
  return synced;
}

void test_hooks::watch_writes(std::function<void(std::string_view step, const std::filesystem::path& path)> watcher) {
  std::lock_guard guard(watch_lock);
  watch = std::move(watcher);
}

}  // namespace duvuzav::store
