// The capture-client list against a PulseAudio server of the test's own: a null source as the
// microphone, a null sink whose monitor must not count, and pacat (and a copy of it named like a
// meeting app) as the recording clients.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <format>
#include <functional>
#include <thread>

#include "app/entry.h"
#include "platform/audio.h"
#include "platform/capture_clients.h"
#include "recording/detector.h"
#include "recording/game.h"
#include "recording/services.h"

namespace duvuzav::detect {
namespace {

// Polls every 10 ms for up to 500 tries, about 5 s. It then checks once more, so a condition that
// turns true during the last sleep still counts; it returns false only if that final check fails
// too.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The test's own server: a 48 kHz stereo null sink "out" and a 16 kHz mono null source "mic", both
// set as defaults. A null result means the server could not start, and each test then skips.
std::unique_ptr<test::PrivatePulse> start_server() {
  return test::PrivatePulse::start({
      "load-module module-null-sink sink_name=out rate=48000 channels=2",
      "load-module module-null-source source_name=mic rate=16000 channels=1",
      "set-default-sink out",
      "set-default-source mic",
  });
}

std::optional<test::Child> record(const std::string& program, const std::string& device,
                                  const std::filesystem::path& file) {
  // The arguments are pacat's, which is why a renamed copy of pacat can be passed as the program;
  // an empty result means the child did not start.
  return test::Child::start({program, "--record", "--raw", "--device=" + device, file.string()});
}

bool has_pid(const std::vector<CapturingProcess>& processes, pid_t pid) {
  return std::ranges::any_of(processes, [&](const CapturingProcess& process) { return process.pid == pid; });
}

TEST(DetectorPulse, ClientsRecordingAMicrophoneAreListedWithTheirExecutableAndMonitorsAreNot) {
  auto server = start_server();
  if (!server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
  test::TempDir dir;
  // A copy of pacat under a meeting app's name, in a folder with capitals that the key lower-cases.
  auto app_dir = dir / "Zoom App";
  std::filesystem::create_directories(app_dir);
  auto pacat = std::filesystem::path("/usr/bin/pacat");
  if (!std::filesystem::exists(pacat)) SKIP_WITHOUT_SERVICE("no pacat");
  auto zoom_path = app_dir / "zoom";
  std::filesystem::copy_file(pacat, zoom_path);
  // The copy is given owner read, write and execute so it can be run as its own program.
  std::filesystem::permissions(zoom_path, std::filesystem::perms::owner_all);

  auto microphone = record("pacat", "mic", dir / "mic.raw");
  // The sink's monitor is also a capture stream, but not from a microphone, so this client must
  // stay out of the list.
  auto loopback = record("pacat", "out.monitor", dir / "monitor.raw");
  auto zoom = record(zoom_path.string(), "mic", dir / "zoom.raw");
  ASSERT_TRUE(microphone && loopback && zoom);

  std::vector<CapturingProcess> processes;
  // Both microphone clients must appear within the polling window; the last list read is kept for
  // the checks below, and its size is printed on failure.
  ASSERT_TRUE(eventually([&] {
    processes = capturing_processes();
    return has_pid(processes, microphone->pid()) && has_pid(processes, zoom->pid());
  })) << "listed " << processes.size();
  // The monitor's client records too (its file grows), yet it is not listed.
  EXPECT_TRUE(eventually([&] {
    std::error_code ignored;
    return std::filesystem::file_size(dir / "monitor.raw", ignored) > 0 && ignored == std::error_code();
  }));
  // Checked only after the monitor file has grown, so the loopback client is known to be recording
  // when its absence is asserted.
  EXPECT_FALSE(has_pid(capturing_processes(), loopback->pid()));

  // canonical resolves the temp folder into a full path, which is what the list is expected to
  // report for the copy.
  auto zoom_real = std::filesystem::canonical(zoom_path).string();
  EXPECT_TRUE(std::ranges::contains(processes, CapturingProcess{zoom->pid(), zoom_real}));
  EXPECT_TRUE(std::ranges::contains(processes, CapturingProcess{microphone->pid(), exe_path(microphone->pid()).value()}));
  EXPECT_TRUE(exe_path(microphone->pid()).value().ends_with("/pacat"));

  std::string key = zoom_real;
  // Lower-cases ASCII capitals only, so the folder "Zoom App" becomes "zoom app" in the expected
  // key.
  std::ranges::transform(key, key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  // Expected as key, matched name and label; the plain pacat client on "mic" gives no meeting app,
  // so Zoom is the only entry.
  EXPECT_EQ(active_meeting_apps(true), (std::vector<MicApp>{{key, "zoom", "Zoom"}}));

  // The developer flag prints the same.
  const app::Tool* tool = app::developer_tool("--detect");
  ASSERT_TRUE(tool);
  testing::internal::CaptureStdout();
  (*tool)({"duvuzav", "--detect"});
  std::string printed = testing::internal::GetCapturedStdout();
  // The printed lines carry the same pid and resolved path as the list returned by
  // capturing_processes.
  EXPECT_TRUE(printed.contains(std::format("capturing: pid {} {}\n", zoom->pid(), zoom_real))) << printed;
  EXPECT_TRUE(printed.contains(std::format("capturing: pid {} ", microphone->pid()))) << printed;
  EXPECT_TRUE(printed.contains(std::format("\nmeeting app: Zoom ({})\nclaude cli: ", key))) << printed;

  // Once the app lets go of the microphone it is no longer listed.
  zoom.reset();
  // Polled rather than checked once, since the listing can still show the client just after the
  // child is released.
  EXPECT_TRUE(eventually([&] { return active_meeting_apps(true).empty(); }));
}

TEST(DetectorPulse, APausedStreamDoesNotCountUntilItRuns) {
  auto server = start_server();
  if (!server) SKIP_WITHOUT_SERVICE("pulseaudio cannot be started");
  auto host = platform::system_audio_host();
  auto device = host->default_input();
  ASSERT_TRUE(device);
  auto config = host->default_input_config(*device);
  ASSERT_TRUE(config);
  // Both callbacks ignore their input; the stream is needed only to hold a connection to the
  // default microphone.
  auto stream = host->build_input(*device, *config, [](const platform::InputBlock&) {}, [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error().full();
  // True only when the listing succeeds and contains this test process's own pid.
  auto own = [] {
    auto pids = platform::capture_clients();
    return pids && std::ranges::contains(*pids, ::getpid());
  };
  // Built corked: connected to the microphone, but nothing flows yet.
  auto listed = platform::capture_clients();
  ASSERT_TRUE(listed) << listed.error().full();
  // The listing itself succeeded above, so a false result here means the built but unplayed stream
  // is not counted.
  EXPECT_FALSE(own());
  ASSERT_TRUE((*stream)->play());
  EXPECT_TRUE(eventually(own));
  // Our own recording is never a meeting app.
  EXPECT_TRUE(active_meeting_apps(true).empty());
}

TEST(DetectorPulse, WithoutAServerTheReasonIsLoggedAndNothingIsListed) {
  test::TempDir dir;
  // Points the client at a socket path in an empty temp folder, where nothing listens.
  test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none").string());
  testing::internal::CaptureStderr();
  auto processes = capturing_processes();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(processes.empty());
  EXPECT_TRUE(log.starts_with("[detect] ")) << log;
  // The failure is reported as exactly one line, which ends the captured text.
  EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
  EXPECT_TRUE(log.ends_with("\n"));
}

TEST(DetectorPulse, AServerThatNeverAnswersIsGivenUpOnWithinSeconds) {
  test::TempDir dir;
  auto socket_path = dir / "silent";
  // This socket queues connections in its backlog but never accepts them or replies, so a client
  // waits for an answer that never comes.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most the size of sun_path minus one is copied; the zeroed address keeps the path
  // terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // connections wait in the backlog, never answered
  test::ScopedEnv server("PULSE_SERVER", "unix:" + socket_path.string());

  testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  auto processes = capturing_processes();
  auto took = std::chrono::steady_clock::now() - started;
  std::string log = testing::internal::GetCapturedStderr();
  ::close(listener);
  EXPECT_TRUE(processes.empty());
  EXPECT_TRUE(log.starts_with("[detect] ")) << log;
  // The listing must give up and return empty in under 5 s rather than wait on the silent socket.
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace duvuzav::detect
