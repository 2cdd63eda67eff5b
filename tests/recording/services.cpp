#include "recording/services.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace duvuzav::test {

bool services_required() {
  const char* value = std::getenv("DUVUZAV_REQUIRE_SERVICES");
  return value && std::string_view(value) == "1";
}

std::optional<Child> Child::start(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extra_environment) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment_texts(extra_environment);
  for (char** entry = environ; *entry; ++entry) environment_texts.emplace_back(*entry);
  std::vector<char*> environment;
  for (auto& entry : environment_texts) environment.push_back(entry.data());
  environment.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environment.data()) != 0) return std::nullopt;
  return Child(pid);
}

Child::~Child() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool Child::running() const {
  int status = 0;
  return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
}

int Child::wait(int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

namespace {
bool socket_answers(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

std::unique_ptr<PrivatePulse> PrivatePulse::start(const std::vector<std::string>& script) {
  auto dir = std::make_unique<TempDir>();
  auto socket = dir->path() / "native";
  {
    std::ofstream file(dir->path() / "default.pa");
    file << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n";
    for (const auto& line : script) file << line << "\n";
  }
  std::filesystem::create_directories(dir->path() / "runtime");
  std::string home = dir->path().string();
  auto child = Child::start(
      {"pulseaudio", "-n", "-F", (dir->path() / "default.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
       "--use-pid-file=no", "--log-target=file:" + (dir->path() / "log").string()},
      {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "PULSE_RUNTIME_PATH=" + home + "/runtime",
       "PULSE_STATE_PATH=" + home + "/runtime"});
  if (!child) return nullptr;
  for (int i = 0; i < 200 && child->running(); ++i) {
    if (socket_answers(socket))
      return std::unique_ptr<PrivatePulse>(new PrivatePulse(std::move(dir), std::move(*child), "unix:" + socket.string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return nullptr;
}

std::unique_ptr<PrivatePulse> PrivatePulse::start_like_services(const std::filesystem::path& mic_fifo) {
  return start({
      "load-module module-null-sink sink_name=speaker format=s16le rate=48000 channels=2",
      "load-module module-pipe-source source_name=mic file=" + mic_fifo.string() +
          " format=s16le rate=16000 channels=1",
      "set-default-sink speaker",
      "set-default-source mic",
  });
}

PrivatePulse::PrivatePulse(std::unique_ptr<TempDir> dir, Child child, const std::string& server)
    : dir_(std::move(dir)), child_(std::move(child)), env_("PULSE_SERVER", server) {}

bool write_all(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

std::optional<Player> Player::start(const std::filesystem::path& dir, unsigned rate, unsigned channels) {
  const auto fifo = dir / "player.fifo";
  std::filesystem::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0600) != 0) return std::nullopt;
  auto child = Child::start({"pacat", "--playback", "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                             "--channels=" + std::to_string(channels), "--latency-msec=20", fifo.string()});
  if (!child) return std::nullopt;
  // Opening the writing end succeeds once pacat has opened the other.
  for (int i = 0; i < 500 && child->running(); ++i) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return Player(std::move(*child), fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

Player::~Player() {
  if (fd_ >= 0) ::close(fd_);
}

bool Player::play(std::span<const int16_t> samples) { return write_all(fd_, samples.data(), samples.size_bytes()); }

bool speak_paced(int fd, std::span<const int16_t> samples, std::chrono::steady_clock::time_point start) {
  constexpr size_t kPiece = 320;  // 20 ms at 16 kHz
  for (size_t at = 0; at < samples.size(); at += kPiece) {
    const size_t length = std::min(kPiece, samples.size() - at);
    std::this_thread::sleep_until(start + std::chrono::microseconds((at + length) * 1'000'000 / 16000));
    if (!write_all(fd, samples.data() + at, length * sizeof(int16_t))) return false;
  }
  return true;
}

}  // namespace duvuzav::test
