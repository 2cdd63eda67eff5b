/*
 * Carries out an update once the page command allows it. update_install refuses while a recording
 * runs; otherwise install fetches the feed, compares version triples, downloads this platform's
 * installer into memory with progress events, checks its minisign signature, rewrites the updates
 * folder with it, and hands over. Every step that touches the rest of the application or the
 * machine goes through the process-wide InstallSeams, so tests can replace the exit, the
 * executable lookup and the installer start. The hand-over keeps a fixed order: hide the windows,
 * kill and wait for the other copies of the executable, spawn the installer without waiting, then
 * exit.
 */
#include "updater/install.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <format>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/process.h"
#include "store/data_dir.h"
#include "updater/feed.h"
#include "updater/verify.h"

extern char** environ;

namespace duvuzav::updater {
namespace {

// Only ASCII letters, digits and . _ + - pass, so the narrowing cast in installer_name never loses
// bits on an accepted character.
bool is_allowed_name_char(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'.' ||
         c == U'_' || c == U'+' || c == U'-';
}

// Ends with the download failure after logging the client's own text.
std::unexpected<Error> download_failed(const std::string& reason) {
  // The client's text, URL included, goes only to the log; the caller and the page see just the
  // fixed DOWNLOAD_FAILED message.
  log("[update] download: {}", reason);
  return fail(std::string(DOWNLOAD_FAILED));
}

// Reads the whole installer into memory and caps it at `limit` twice: once on the announced length
// and once on the bytes actually received, since a server may announce no length. The callbacks
// only record their verdicts in these locals and return false to stop the transfer; what happened
// is decided after get returns.
Result<std::string> download(const AppHandlePtr& app, const Target& target, uint64_t limit) {
  Client download_client = TRY(client(DOWNLOAD_TIMEOUT_SECS));
  auto emit = [&](Progress progress) {
    // Without an app handle the download runs without events.
    if (app) app->emit("update-progress", progress.to_json());
  };
  std::string buffer;
  std::optional<uint64_t> announced;
  std::optional<long> bad_status;
  bool too_large = false;
  uint64_t at_last_event = 0;

  auto on_headers = [&](long status, std::optional<uint64_t> length) {
    // Any 4xx or 5xx status stops the transfer before a body is read; every other status goes on.
    if (status >= 400 && status <= 599) {
      bad_status = status;
      return false;
    }
    announced = length;
    if (length && *length > limit) {
      too_large = true;
      return false;
    }
    // Reserves the announced length, but never more than RESERVE_LIMIT (256 MiB), and nothing when
    // no length was announced.
    buffer.reserve(static_cast<size_t>(std::min(length.value_or(0), RESERVE_LIMIT)));
    emit({0, announced});
    return true;
  };
  auto on_body = [&](std::string_view piece) {
    if (piece.empty()) return true;
    // Checked before appending, so the buffer never grows past limit; an unannounced oversized
    // body is cut off at the piece that would cross it.
    if (buffer.size() + piece.size() > limit) {
      too_large = true;
      return false;
    }
    buffer.append(piece);
    // An event fires once at least PROGRESS_STEP bytes have arrived since the last one: with
    // 262144 and pieces of 100000 bytes, events follow at 300000, 600000 and 900000.
    if (buffer.size() - at_last_event >= PROGRESS_STEP) {
      at_last_event = buffer.size();
      emit({buffer.size(), announced});
    }
    return true;
  };
  http::Response response = download_client.get(target.url, on_headers, on_body);
  // The callbacks' verdicts are looked at before the response's own error, so a transfer stopped
  // by a callback is logged with that callback's reason.
  if (bad_status)
    return download_failed(
        std::format("HTTP status {} {} for url ({})", *bad_status, http::reason_phrase(*bad_status), target.url));
  if (too_large) return download_failed(std::format("the installer is larger than {} bytes", limit));
  if (response.error) return download_failed(response.error->message());
  // The last event gives the received size as the total, so the page reaches the end even when no
  // length was announced.
  emit({buffer.size(), buffer.size()});
  return buffer;
}

// The updates folder anew, holding only the verified installer.
Result<std::filesystem::path> store_installer(const std::string& version, std::string_view bytes) {
  // The folder is wiped first, so it never holds an older installer beside the new one; a failed
  // removal is ignored here and shows up at creation or writing.
  std::filesystem::path folder = store::data_dir() / "updates";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  TRY(files::create_directories(folder));
  std::filesystem::path installer = folder / installer_name(version);
  // installer_name already turns separators into '_'; this check also refuses any name whose path
  // does not sit directly in the folder.
  if (installer.parent_path() != folder) return fail("the installer path leaves the updates folder");
  auto written = files::write(installer, bytes, 0700);  // executable by the user only
  if (!written) return fail(std::move(written.error()).context(std::string(SAVE_FAILED)));
  return installer;
}

bool same_process_image(pid_t pid, const struct stat& own, const std::filesystem::path& own_path) {
  std::string link = std::format("/proc/{}/exe", pid);
  struct stat info {};
  // Same device and inode as our own executable means the same program file, whatever path started
  // it.
  if (::stat(link.c_str(), &info) == 0 && info.st_dev == own.st_dev && info.st_ino == own.st_ino) return true;
  // A copy still running a replaced file is known by its old path.
  auto target = files::executable_behind(link);
  return target && *target == own_path;
}

// Gone, or a zombie that its parent has yet to reap.
bool has_ended(pid_t pid) {
  // A /proc entry that cannot be read counts as a process that is gone.
  auto status = files::read(std::format("/proc/{}/stat", pid));
  if (!status) return true;
  // The state letter sits two characters after the last ')', because the command name in
  // parentheses may itself contain ')': "1234 (a) b) Z 1" gives Z. A line too short to hold the
  // letter also counts as ended.
  auto close = status->rfind(')');
  return close == std::string::npos || close + 2 >= status->size() || (*status)[close + 2] == 'Z' ||
         (*status)[close + 2] == 'X';
}

}  // namespace

OrderedJson Progress::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["downloaded"] = downloaded;
  out["total"] = total ? OrderedJson(*total) : OrderedJson();
  return out;
}

// public_key is a copy of PUBLIC_KEY, so a test can put a key of its own in the seams.
InstallSeams default_install_seams() {
  InstallSeams seams;
  seams.recording_running = [] { return false; };
  seams.extension_recording = [] { return false; };
  seams.hide_windows = [] {};
  seams.executable = files::running_executable;
  seams.start_installer = run_installer;
  seams.exit = [](int code) { std::exit(code); };
  seams.public_key = std::string(PUBLIC_KEY);
  return seams;
}

InstallSeams& install_seams() {
  // Built from the defaults on the first call; every later call returns the same object.
  static InstallSeams seams = default_install_seams();
  return seams;
}

std::string installer_name(std::string_view version) {
  std::string name = "Duvuzav-Setup-";
  size_t position = 0;
  // Each char32_t that text::next returns becomes one output character, so "1.2/3" gives
  // "Duvuzav-Setup-1.2_3.run".
  while (position < version.size()) {
    char32_t c = text::next(version, position);
    name.push_back(is_allowed_name_char(c) ? static_cast<char>(c) : '_');
  }
  return name + ".run";
}

Result<void> install(const AppHandlePtr& app) {
  // Two installs at once would remove each other's updates folder: the second waits for the first.
  static std::mutex one_at_a_time;
  std::lock_guard guard(one_at_a_time);
  const InstallSeams& seams = install_seams();

  Feed feed = TRY(fetch_feed());
  auto offered = parse(feed.version);
  auto current = parse(VERSION);
  // Version is a std::array, so > compares the triples element by element: (1, 2, 10) beats (1, 2,
  // 9). If either the offered or the current version does not parse, the answer is "up to date",
  // not an error.
  if (!offered || !current || !(*offered > *current)) return fail(std::string(UP_TO_DATE));
  auto entry = feed.platforms.find(std::string(PLATFORM));
  if (entry == feed.platforms.end()) return fail(std::string(NO_PLATFORM_ENTRY));

  // The size limit here and the key below come from the seams, not straight from the constants.
  std::string installer_bytes = TRY(download(app, entry->second, seams.installer_limit));
  // The verifier's detailed reason goes only to the log, and nothing is stored unless the
  // signature holds.
  if (auto verified = verify(installer_bytes, entry->second.signature, seams.public_key); !verified) {
    log("[update] signature: {}", verified.error().full());
    return fail(std::string(VERIFY_FAILED));
  }

  std::filesystem::path installer = TRY(store_installer(feed.version, installer_bytes));
  // The running executable's folder is the install folder, passed to the installer as /D=.
  std::filesystem::path executable = TRY(seams.executable());
  std::filesystem::path folder = executable.parent_path();
  if (folder.empty()) return fail("install folder");

  // If starting the installer fails after this point, the windows stay hidden and the other copies
  // have already been ended.
  seams.hide_windows();
  close_other_instances();
  TRY(seams.start_installer(installer, folder));
  seams.exit(0);
  // Reached only when the exit seam returns, as a test's seam does.
  return {};
}

void close_other_instances() {
  auto executable = install_seams().executable();
  // Without our own executable's path, no process is ended.
  if (!executable) return;
  struct stat own {};
  // A replaced executable of our own is still reachable through the link.
  if (::stat(executable->c_str(), &own) != 0 && ::stat("/proc/self/exe", &own) != 0) return;
  pid_t self = ::getpid();
  std::vector<pid_t> ended;
  std::error_code error;
  // Only entries whose whole name parses as a number are processes; if /proc cannot be opened,
  // error is set and the loop sees no entries.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == self) continue;
    if (!same_process_image(pid, own, *executable)) continue;
    // Only processes the signal reached are waited for; a failed kill is skipped silently.
    if (::kill(pid, SIGKILL) == 0) ended.push_back(pid);
  }
  // Let them go before the installer replaces their files.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // One two-second deadline covers all the processes together, polled every 10 ms, so several
  // stuck processes still cost about two seconds in total.
  for (pid_t pid : ended)
    while (!has_ended(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Result<void> run_installer(const std::filesystem::path& installer, const std::filesystem::path& folder) {
  std::string program = installer.string();
  // argv holds the installer path, the "/S" and "/UPDATE" switches, and the destination folder.
  std::string destination = "/D=" + folder.string();
  std::vector<char*> argv = {program.data(), const_cast<char*>("/S"), const_cast<char*>("/UPDATE"),
                             destination.data(), nullptr};
  // The installer outlives us, and must not keep the signals we hold blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  platform::reset_child_signals(attributes);
  pid_t pid = 0;
  // posix_spawn returns its error code instead of setting errno, so that code becomes the error.
  // The child is never waited for.
  int code = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) return fail(Error::from_errno(code).context(std::string(START_FAILED)));
  return {};
}

Result<void> update_install(const AppHandlePtr& app) {
  const InstallSeams& seams = install_seams();
  // Either source of a recording refuses the update before any network traffic.
  if (seams.recording_running() || seams.extension_recording()) return fail(std::string(REFUSED_WHILE_RECORDING));
  auto installed = install(app);
  if (!installed) return fail(installed.error().full());
  return {};
}

}  // namespace duvuzav::updater
