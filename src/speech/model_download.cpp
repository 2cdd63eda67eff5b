#include "speech/model_download.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <format>
#include <memory>
#include <mutex>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/http.h"
#include "core/log.h"
#include "core/thread.h"
#include "speech/model_catalog.h"

namespace duvuzav::model {
namespace {

constexpr uint64_t PROGRESS_STEP = 4194304;  // report after each further 4 MiB

std::atomic<long long> stall_seconds{60};
std::atomic<bool> english_started{false};

// The exclusive lock on a ".part" file, held for the whole download, so two downloads of one model
// (two page requests, the background fetch, the developer tool or the extension host in another
// process) never write the same file.
class PartFile {
 public:
  static Result<PartFile> acquire(const std::filesystem::path& part) {
    for (;;) {
      int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return fail_errno(errno);
      PartFile file(fd);
      while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail_errno(errno);
      // The holder before us may have renamed the file to its final name or removed it: then the
      // name must be opened afresh, never the old file truncated.
      struct stat held {}, named {};
      if (::fstat(fd, &held) != 0) return fail_errno(errno);
      if (::stat(part.c_str(), &named) != 0) {
        if (errno == ENOENT) continue;
        return fail_errno(errno);
      }
      if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        ::fchmod(fd, 0600);
        return file;
      }
    }
  }

  PartFile(PartFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  explicit PartFile(int fd) : fd_(fd) {}
  int fd_;
};

std::string hex(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  char out[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(out, sizeof out, digest, sizeof digest);
  return out;
}

struct Target {
  std::string url;
  std::filesystem::path final_path;
  std::optional<std::string> sha256;  // checked when present
  std::string_view status_message;    // followed by " <code> <reason>"
  const ProgressCallback* progress = nullptr;
  // Put before the text of a transfer that failed on the way (a connection cut), so the user reads what
  // failed before the network's own words; nothing when empty.
  std::string_view transfer_failed;
  // What the user reads when there is no network to download over (a host not found, a connection
  // refused or timed out); the network's own words stay in the error's chain, for the log. When
  // empty, such a failure is told like any other.
  std::string_view no_network;
};

// Streams the address into "<final>.part", checks it and renames it to the final name.
Result<void> fetch_file(const Target& target) {
  if (files::exists(target.final_path)) return {};
  std::filesystem::path part = part_path(target.final_path);
  PartFile file = TRY(PartFile::acquire(part));
  if (files::exists(target.final_path)) {
    // Another download of this file ended while this one waited for it.
    ::unlink(part.c_str());
    return {};
  }

  static std::once_flag sodium_once;
  std::call_once(sodium_once, [] {
    if (sodium_init() < 0) log("[model] libsodium could not be initialised");
  });
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  bool truncated = false;  // the file holds this transfer's bytes (or none yet)
  uint64_t total = 0, received = 0, reported = 0;
  std::optional<Error> write_error;

  http::Request request;
  request.url = target.url;
  request.follow_redirects = true;
  request.stall_timeout = std::chrono::seconds(stall_seconds.load());
  request.on_headers = [&](long status, std::optional<uint64_t> length) {
    if (status < 200 || status > 299) return false;
    // A leftover of an interrupted download is overwritten.
    if (::ftruncate(file.fd(), 0) != 0 || ::lseek(file.fd(), 0, SEEK_SET) != 0) {
      write_error = Error::from_errno(errno);
      return false;
    }
    truncated = true;
    total = length.value_or(0);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    if (auto written = files::write_all(file.fd(), piece); !written) {
      write_error = std::move(written.error());
      return false;
    }
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    received += piece.size();
    if (target.progress && *target.progress && (received - reported > PROGRESS_STEP || received == total)) {
      reported = received;
      (*target.progress)(received, total);
    }
    return true;
  };
  http::Response response = http::perform(request);

  // Nothing of this transfer was written: leave no file behind.
  auto nothing_written = [&] {
    if (!truncated) ::unlink(part.c_str());
  };
  if (write_error) {
    nothing_written();
    return fail(std::move(*write_error));
  }
  auto transfer_error = [&](Error cause) {
    if (response.no_network && !target.no_network.empty()) return std::move(cause).context(std::string(target.no_network));
    if (!target.transfer_failed.empty())
      cause.chain.front() = std::format("{}: {}", target.transfer_failed, cause.chain.front());
    return cause;
  };
  if (!response.headers_received) {
    ::unlink(part.c_str());
    return fail(transfer_error(response.error.value_or(Error("no answer from the model host"))));
  }
  if (response.status < 200 || response.status > 299) {
    ::unlink(part.c_str());
    return fail(std::format("{} {} {}", target.status_message, response.status, http::reason_phrase(response.status)));
  }
  auto incomplete = [&] { return Error(std::format("ดาวน์โหลดไม่ครบ ({}/{} bytes)", received, total)); };
  if (response.error) {
    nothing_written();
    // A body cut short of its announced length is an incomplete download, whatever broke it.
    if (total != 0 && received < total) return fail(std::move(*response.error).context(incomplete().message()));
    return fail(transfer_error(std::move(*response.error)));
  }
  // An empty body is never a model, whatever length was announced.
  if ((total != 0 && received != total) || received == 0) return fail(incomplete());

  if (target.sha256) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, digest);
    if (hex(digest) != *target.sha256) {
      ::unlink(part.c_str());
      return fail("ไฟล์โมเดลที่ได้ไม่ตรงกับต้นฉบับ ลองดาวน์โหลดใหม่");
    }
  }
  if (::fdatasync(file.fd()) != 0) return fail_errno(errno);
  if (::rename(part.c_str(), target.final_path.c_str()) != 0) return fail_errno(errno);
  return {};
}

// Background downloads run on threads of their own; finished ones are joined when the next starts.
struct Background {
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex lock;
  std::vector<Task> tasks;
};

// Never destroyed: a download may still run when the process exits.
Background& background() {
  static auto* instance = new Background;
  return *instance;
}

void start_background(std::string name, std::function<void()> body) {
  auto& state = background();
  std::lock_guard guard(state.lock);
  std::erase_if(state.tasks, [](Background::Task& task) {
    if (!task.done->load()) return false;
    task.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = spawn(std::move(name), [body = std::move(body), done] {
    body();
    done->store(true);
  });
  state.tasks.push_back({std::move(thread), std::move(done)});
}

}  // namespace

OrderedJson to_json(const Progress& progress) {
  OrderedJson out = OrderedJson::object();
  out["id"] = progress.id;
  out["received"] = progress.received;
  out["total"] = progress.total;
  return out;
}

Result<void> download_with(std::string_view id, const ProgressCallback& progress) {
  TRY(lookup(id));
  std::optional<std::string> address = url(id);
  if (!address) return fail("โมเดลนี้ไม่มีให้ดาวน์โหลดสำเร็จรูป ต้องแปลงเองด้วย scripts/convert-hf-to-ggml (ดู README)");
  return fetch_file({*address, TRY(path(id)), expected_sha256(id), "ดาวน์โหลดไม่สำเร็จ: HTTP", &progress,
                     "ดาวน์โหลดไม่สำเร็จ", DOWNLOAD_WITHOUT_NETWORK});
}

Result<void> download(AppHandle& app, std::string_view id) {
  std::string name(id);
  auto done = download_with(id, [&app, &name](uint64_t received, uint64_t total) {
    try {
      app.emit("model-progress", to_json(Progress{name, received, total}));
    } catch (...) {
      // A window that cannot take the event does not stop the download.
    }
  });
  // The page shows the outermost message; the whole chain (the network's own words) is for the log.
  if (!done) log("[model] download of {} failed: {}", name, done.error().full());
  return done;
}

Result<void> download_model(const std::string& id, AppHandle& app) { return download(app, id); }

void fetch_english_in_background() {
  if (english_ready()) return;
  if (english_started.exchange(true)) return;
  start_background("english-model", [] {
    if (auto done = download_with(ENGLISH_MODEL, {}); !done)
      log("[model] English model download failed: {}", done.error().full());
    english_started.store(false);
  });
}

bool english_fetch_running() { return english_started.load(); }

Result<void> fetch_vad() { return fetch_file({vad_url(), vad_path(), std::nullopt, "VAD download failed: HTTP", nullptr}); }

void ensure_vad() {
  if (files::exists(vad_path())) return;
  start_background("vad-fetch", [] {
    if (auto done = fetch_vad(); !done) log("[vad] {}", done.error().message());
  });
}

void wait_for_background() {
  std::vector<Background::Task> tasks;
  {
    auto& state = background();
    std::lock_guard guard(state.lock);
    tasks.swap(state.tasks);
  }
  for (auto& task : tasks) task.thread.join();
}

namespace test_hooks {

void set_stall_timeout(std::chrono::seconds timeout) { stall_seconds.store(timeout.count()); }

}  // namespace test_hooks
}  // namespace duvuzav::model
