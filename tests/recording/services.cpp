/*
 * Starts and drives real audio services for the recording tests. Child spawns a program and owns
 * its process until it is reaped. PrivatePulse writes a startup script into a TempDir, launches
 * pulseaudio on it and polls its socket until it answers. kill_record_stream, load_module and
 * unload_source each open a short-lived context on a blocking main loop through on_server, while
 * Player keeps a threaded main loop and one corked playback stream for its whole life. speak_paced
 * feeds a pipe source in timed pieces and uses FIONREAD to time when the server drained each one,
 * and Spoken::start_as_made turns those times into bounds on when the sound began.
 */
#include "recording/services.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

// The process's own environment, copied after the extra entries into each spawned child.
extern char** environ;

namespace duvuzav::test {

bool services_required() {
  const char* value = std::getenv("DUVUZAV_REQUIRE_SERVICES");
  // True only when the variable is exactly "1"; unset or any other value lets a missing service
  // skip the test.
  return value && std::string_view(value) == "1";
}

std::optional<Child> Child::start(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extra_environment) {
  // posix_spawnp takes mutable char* arrays ending in nullptr; these pointers borrow from argv and
  // environment_texts, which outlive the call.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Extra entries are placed ahead of every inherited one, so a name given in both appears twice,
  // the extra one first.
  std::vector<std::string> environment_texts(extra_environment);
  for (char** entry = environ; *entry; ++entry) environment_texts.emplace_back(*entry);
  std::vector<char*> environment;
  for (auto& entry : environment_texts) environment.push_back(entry.data());
  environment.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is searched on PATH, and any spawn error gives an empty result.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environment.data()) != 0) return std::nullopt;
  return Child(pid);
}

Child::~Child() {
  // pid_ is -1 once moved from or once wait() has reaped the child, so nothing is signalled twice.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A blocking reap after SIGTERM: the destructor returns only once the child has ended.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool Child::running() const {
  int status = 0;
  // With WNOHANG, waitpid answers 0 while the child still runs and its pid once it has ended,
  // which also reaps it.
  return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
}

int Child::wait(int timeout_ms) {
  // A timeout of zero or less skips the loop and returns -1 at once.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // Only a reap clears pid_; on time-out the child is still owned, and the destructor will
    // terminate it.
    if (done == pid_) {
      pid_ = -1;
      // A child ended by a signal also answers -1, the same as a time-out.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

namespace {
// True when something listens on the Unix socket at `path`, found by connecting once and closing
// again.
bool socket_answers(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed first and at most one byte less than sun_path is copied, so the path
  // stays terminated even when it is cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

std::unique_ptr<PrivatePulse> PrivatePulse::start(const std::vector<std::string>& script) {
  // The TempDir holds the script, the socket, the runtime dir and the log; on any failure it goes
  // away with the return.
  auto dir = std::make_unique<TempDir>();
  auto socket = dir->path() / "native";
  {
    std::ofstream file(dir->path() / "default.pa");
    // The native socket comes first and takes anonymous clients, so tests connect through
    // PULSE_SERVER without a cookie.
    file << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n";
    // The file closes at the end of this block, before the server reads it.
    for (const auto& line : script) file << line << "\n";
  }
  std::filesystem::create_directories(dir->path() / "runtime");
  // HOME, the config dir and the runtime and state paths all point into the temp dir, keeping the
  // server off the user's own setup.
  std::string home = dir->path().string();
  // -n skips the default script and -F loads this one; the server stays in the foreground, so the
  // Child is the server itself, never exits when idle and logs into the temp dir.
  auto child = Child::start(
      {"pulseaudio", "-n", "-F", (dir->path() / "default.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
       "--use-pid-file=no", "--log-target=file:" + (dir->path() / "log").string()},
      {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "PULSE_RUNTIME_PATH=" + home + "/runtime",
       "PULSE_STATE_PATH=" + home + "/runtime"});
  if (!child) return nullptr;
  // Up to 200 tries 25 ms apart, about five seconds, ending early if the server exits; an
  // answering socket shows that the script ran.
  for (int i = 0; i < 200 && child->running(); ++i) {
    if (socket_answers(socket))
      return std::unique_ptr<PrivatePulse>(new PrivatePulse(std::move(dir), std::move(*child), "unix:" + socket.string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The child here never answered; its destructor terminates and reaps it.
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

namespace {

// Runs the loop until `done` says so; false when the connection fails first.
using RunUntil = std::function<bool(const std::function<bool()>& done)>;

// Runs `request` on a connection of its own to the server of PULSE_SERVER; false when the connection
// or the request fails.
bool on_server(const std::function<bool(pa_context*, const RunUntil&)>& request) {
  // One blocking main loop and one context per call; both are freed before returning, whatever the
  // outcome.
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "test");
  // Each pass checks the context first, so a failed or terminated connection ends the wait instead
  // of blocking forever; pa_mainloop_iterate blocks until an event comes.
  RunUntil run_until = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return false;
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) return false;
    }
    return true;
  };
  // A null server name makes libpulse take PULSE_SERVER; the short-circuit runs the request only
  // once the context is ready.
  const bool done = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                    run_until([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; }) &&
                    request(context, run_until);
  // The context is disconnected and released before the loop it is bound to is freed.
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return done;
}

// Waits for an operation that answers success or failure.
bool succeeds(const RunUntil& run_until, const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) {
  // Stays empty until the server answers; the callback writes through `user` into this stack
  // variable.
  std::optional<bool> success;
  auto on_done = [](pa_context*, int ok, void* user) { *static_cast<std::optional<bool>*>(user) = ok != 0; };
  pa_operation* operation = start(on_done, &success);
  if (!operation) return false;
  // Dropping the caller's reference does not cancel the operation; the callback still runs when
  // the answer arrives.
  pa_operation_unref(operation);
  // False when the connection failed before the answer, or when the server answered failure.
  return run_until([&] { return success.has_value(); }) && *success;
}

}  // namespace

bool kill_record_stream(unsigned rate, unsigned channels) {
  return on_server([&](pa_context* context, const RunUntil& run_until) {
    struct Search {
      unsigned rate, channels;
      std::optional<uint32_t> index;
      bool listed = false;
    } search{rate, channels};
    auto on_output = [](pa_context*, const pa_source_output_info* info, int eol, void* user) {
      auto* search = static_cast<Search*>(user);
      // eol is nonzero at the end of the list or on an error; both mark the listing done.
      if (eol != 0) {
        search->listed = true;
      } else if (info->sample_spec.rate == search->rate && info->sample_spec.channels == search->channels) {
        search->index = info->index;
      }
    };
    pa_operation_unref(pa_context_get_source_output_info_list(context, on_output, &search));
    // No matching record stream, or a lost connection, gives false without sending a kill.
    if (!run_until([&] { return search.listed; }) || !search.index) return false;
    return succeeds(run_until, [&](pa_context_success_cb_t done, void* user) {
      return pa_context_kill_source_output(context, *search.index, done, user);
    });
  });
}

bool load_module(const std::string& name, const std::string& arguments) {
  return on_server([&](pa_context* context, const RunUntil& run_until) {
    std::optional<uint32_t> index;
    // The server answers the new module's index, or PA_INVALID_INDEX when it refused the module.
    auto on_loaded = [](pa_context*, uint32_t loaded, void* user) { *static_cast<std::optional<uint32_t>*>(user) = loaded; };
    pa_operation* operation = pa_context_load_module(context, name.c_str(), arguments.c_str(), on_loaded, &index);
    if (!operation) return false;
    pa_operation_unref(operation);
    return run_until([&] { return index.has_value(); }) && *index != PA_INVALID_INDEX;
  });
}

bool unload_source(const std::string& name) {
  return on_server([&](pa_context* context, const RunUntil& run_until) {
    struct Search {
      std::optional<uint32_t> module;
      bool listed = false;
    } search;
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      auto* search = static_cast<Search*>(user);
      if (eol != 0)
        search->listed = true;
      else if (info)
        search->module = info->owner_module;
    };
    pa_operation* operation = pa_context_get_source_info_by_name(context, name.c_str(), on_source, &search);
    if (!operation) return false;
    pa_operation_unref(operation);
    // A source made without a module reports PA_INVALID_INDEX as its owner, and an unknown name
    // ends the listing with no entry; both give false.
    if (!run_until([&] { return search.listed; }) || !search.module || *search.module == PA_INVALID_INDEX) return false;
    return succeeds(run_until, [&](pa_context_success_cb_t done, void* user) {
      // Unloading the owning module removes the source with it.
      return pa_context_unload_module(context, *search.module, done, user);
    });
  });
}

// Members are destroyed in reverse order: env_ goes first, then the server is terminated and
// reaped, and only then is its directory removed.
PrivatePulse::PrivatePulse(std::unique_ptr<TempDir> dir, Child child, const std::string& server)
    : dir_(std::move(dir)), child_(std::move(child)), env_("PULSE_SERVER", server) {}

bool write_all(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    // A zero-byte write or an error returns false; a partial write resumes with the rest.
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

namespace {
// Wakes the thread blocked in pa_threaded_mainloop_wait; it is the state callback of both the
// context and the stream.
void signal_loop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
}  // namespace

// Owns the loop thread, the context and the stream; calls made while the loop thread runs hold the
// loop lock, because that thread uses them too.
struct Player::Pulse {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;

  ~Pulse() {
    // The stream and context are released under the lock because the loop thread may be using
    // them, and the lock is dropped before the loop is stopped.
    if (context) {
      pa_threaded_mainloop_lock(loop);
      if (stream) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
      }
      pa_context_disconnect(context);
      pa_context_unref(context);
      pa_threaded_mainloop_unlock(loop);
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
  // Waits (the loop locked) until `done`; false when the connection or the stream failed.
  bool wait(const std::function<bool()>& done) {
    // The caller holds the loop lock; pa_threaded_mainloop_wait drops it while asleep and takes it
    // back when a callback signals.
    while (!done()) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return false;
      // The stream is checked only once it exists, so the same wait serves both the context's
      // connection and the stream's.
      if (stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return false;
      pa_threaded_mainloop_wait(loop);
    }
    return true;
  }
  // Corks or uncorks the stream and waits for the server's answer.
  bool cork(bool corked) {
    struct Answer {
      pa_threaded_mainloop* loop;
      std::optional<bool> success;
    } answer{loop};
    auto on_done = [](pa_stream*, int success, void* user) {
      auto* answer = static_cast<Answer*>(user);
      answer->success = success != 0;
      pa_threaded_mainloop_signal(answer->loop, 0);
    };
    pa_operation* operation = pa_stream_cork(stream, corked ? 1 : 0, on_done, &answer);
    if (!operation) return false;
    const bool answered = wait([&] { return answer.success.has_value(); });
    // Cancelling keeps the callback from writing into `answer` after this frame is gone.
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return answered && *answer.success;
  }
};

std::unique_ptr<Player> Player::start(unsigned rate, unsigned channels) {
  auto pulse = std::make_unique<Pulse>();
  // Every early return leaves cleanup to Pulse's destructor, whatever had been made by then.
  if (!pulse->loop) return nullptr;
  pulse->context = pa_context_new(pa_threaded_mainloop_get_api(pulse->loop), "test player");
  if (!pulse->context) return nullptr;
  // Set before connecting so no state change is missed; each one wakes the waiting thread.
  pa_context_set_state_callback(pulse->context, [](pa_context*, void* loop) { signal_loop(loop); }, pulse->loop);
  if (pa_context_connect(pulse->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
  // The loop thread starts only after connect; from here on the context is touched with the lock
  // held.
  if (pa_threaded_mainloop_start(pulse->loop) < 0) return nullptr;
  pa_threaded_mainloop_lock(pulse->loop);
  // Native-endian 16-bit samples, matching the int16_t that play() receives.
  const pa_sample_spec spec{PA_SAMPLE_S16NE, rate, static_cast<uint8_t>(channels)};
  bool ready = pulse->wait([&] { return pa_context_get_state(pulse->context) == PA_CONTEXT_READY; });
  if (ready) {
    pulse->stream = pa_stream_new(pulse->context, "test player", &spec, nullptr);
    ready = pulse->stream != nullptr;
  }
  if (ready) {
    pa_stream_set_state_callback(pulse->stream, [](pa_stream*, void* loop) { signal_loop(loop); }, pulse->loop);
    // Room for seconds of sound, played from the first byte on once uncorked.
    pa_buffer_attr attributes{};
    // -1 leaves maxlength and minreq to the server; tlength is four seconds in bytes, for example
    // 4 × 48000 × 2 channels × 2 bytes = 768000 at 48 kHz stereo.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(4'000'000, &spec));
    attributes.prebuf = 0;
    attributes.minreq = static_cast<uint32_t>(-1);
    // Connected corked, so nothing plays until play() uncorks it; the wait ends on READY or on a
    // failed stream.
    ready = pa_stream_connect_playback(pulse->stream, nullptr, &attributes, PA_STREAM_START_CORKED, nullptr, nullptr) >= 0 &&
            pulse->wait([&] { return pa_stream_get_state(pulse->stream) == PA_STREAM_READY; });
  }
  pa_threaded_mainloop_unlock(pulse->loop);
  if (!ready) return nullptr;
  return std::unique_ptr<Player>(new Player(std::move(pulse)));
}

Player::Player(std::unique_ptr<Pulse> pulse) : pulse_(std::move(pulse)) {}

Player::~Player() = default;

std::optional<Player::Played> Player::play(std::span<const int16_t> samples, Clock::time_point when) {
  {
    // Stopped, the sound is laid where the server reads next: it has moved on through the silence
    // since the last sound.
    pa_threaded_mainloop_lock(pulse_->loop);
    // Corking first holds the stream still even after an earlier sound, so nothing of this one
    // plays before the uncork.
    const bool handed =
        pulse_->cork(true) && pa_stream_write(pulse_->stream, samples.data(), samples.size_bytes(), nullptr, 0,
                                              PA_SEEK_RELATIVE_ON_READ) >= 0;
    pa_threaded_mainloop_unlock(pulse_->loop);
    if (!handed) return std::nullopt;
  }
  // Sleeps without the lock so the loop thread keeps running; a `when` already past returns at
  // once.
  std::this_thread::sleep_until(when);
  pa_threaded_mainloop_lock(pulse_->loop);
  // asked is taken with the lock held, just before the uncork request goes out.
  Played played{Clock::now(), {}};
  const bool playing = pulse_->cork(false);
  played.answered = Clock::now();
  pa_threaded_mainloop_unlock(pulse_->loop);
  if (!playing) return std::nullopt;
  return played;
}

std::pair<Spoken::Clock::time_point, Spoken::Clock::time_point> Spoken::start_as_made(size_t offset) const {
  auto earliest = Clock::time_point::max(), latest = Clock::time_point::max();
  // Starts at the piece holding `offset`, clamped to the last piece, and takes every later piece
  // into account too.
  for (size_t piece = std::min(offset / PIECE, pieces.size() - 1); piece < pieces.size(); ++piece) {
    // Time from the first sample to this piece's end, capped at `length`; for example, piece 2
    // ends at sample 960, and 960 × 1000000 / 16000 = 60000 µs.
    const auto before_end = std::chrono::microseconds(std::min((piece + 1) * PIECE, length) * 1'000'000 / 16000);
    // Taking the minimum over later pieces lets a later piece that was read early tighten the
    // bound; a piece never seen read keeps read at max and barely limits latest.
    earliest = std::min(earliest, pieces[piece].unread - before_end);
    latest = std::min(latest, pieces[piece].read - before_end);
  }
  return {earliest, latest};
}

std::optional<Spoken> speak_paced(int fd, std::span<const int16_t> samples, std::chrono::steady_clock::time_point start,
                                  std::span<const Behind> behind) {
  using Clock = Spoken::Clock;
  Spoken spoken{.length = samples.size()};
  size_t written = 0, read = 0;  // bytes written, and pieces seen read
  // Notes which pieces the pipe no longer holds, and which it still held.
  auto watch = [&] {
    // before and after bracket the ioctl, so a piece still held is known unread at `before`, and
    // one gone is known read by `after`.
    const auto before = Clock::now();
    int unread = 0;
    // FIONREAD gives the bytes still in the pipe; if it fails, unread counts as zero and
    // everything written is taken as read.
    if (::ioctl(fd, FIONREAD, &unread) != 0) unread = 0;
    const auto after = Clock::now();
    // Only pieces not yet seen read are visited; their ends grow, so once one is still held, all
    // later ones are too.
    for (size_t piece = read; piece < spoken.pieces.size(); ++piece) {
      const size_t end = std::min((piece + 1) * Spoken::PIECE, samples.size()) * sizeof(int16_t);
      // written - unread is the bytes the server has taken; for example, three pieces written
      // (1920 bytes) with 700 still held leaves 1220, so piece 0 (ending at 640) is read and piece
      // 1 (ending at 1280) is not.
      if (written - static_cast<size_t>(unread) >= end) {
        spoken.pieces[piece].read = after;
        read = piece + 1;
      } else {
        // max keeps the latest moment the pipe was seen holding the piece, starting from the
        // write's return.
        spoken.pieces[piece].unread = std::max(spoken.pieces[piece].unread, before);
      }
    }
  };
  auto all_read = [&] { return read == spoken.pieces.size(); };
  for (size_t at = 0; at < samples.size(); at += Spoken::PIECE) {
    const size_t length = std::min(Spoken::PIECE, samples.size() - at);
    // Due once its last sample's time has passed: the first piece of 320 samples is due 20 ms
    // after start.
    auto due = start + std::chrono::microseconds((at + length) * 1'000'000 / 16000);
    // A due time inside a Behind stretch moves to the stretch's end, so the pieces falling due in
    // it go back to back; with from 100 ms and length 50 ms, pieces due from 100 to 140 ms all go
    // at 150 ms.
    for (const Behind& stretch : behind)
      if (due >= start + stretch.from && due < start + stretch.from + stretch.length)
        due = start + stretch.from + stretch.length;
    // While waiting, the pipe is watched every millisecond so earlier pieces get sharp read times;
    // it stops early once all are read, and the sleep below still holds the write until due.
    for (watch(); !all_read() && Clock::now() < due; watch()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_until(due);
    // A failed write discards everything measured so far.
    if (!write_all(fd, samples.data() + at, length * sizeof(int16_t))) return std::nullopt;
    written += length * sizeof(int16_t);
    // A new piece's unread starts at the write's return, and read stays max until watch sees the
    // piece gone.
    spoken.pieces.push_back({Clock::now(), Clock::time_point::max()});
  }
  // Gives the server up to two seconds to drain the last pieces; any still held then keep read at
  // max.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (watch(); !all_read() && Clock::now() < deadline; watch()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return spoken;
}

}  // namespace duvuzav::test
