// The host as a browser runs it: the real executable started with an extension origin as argument 1,
// frames written to its standard input and read from its standard output through pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace duvuzav::test {

class HostProcess {
 public:
  // Starts the executable with this process's environment; its standard error goes to `stderr_file`.
  explicit HostProcess(const std::filesystem::path& stderr_file);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Raw bytes to its standard input; false when the host no longer reads.
  bool send(std::string_view bytes);
  // One request as a frame.
  bool request(const Json& message);
  // The next reply frame's bytes; none when the output ended or nothing came in time.
  std::optional<std::string> read_reply(std::chrono::milliseconds within = std::chrono::seconds(60));
  // The next reply parsed.
  Json reply(std::chrono::milliseconds within = std::chrono::seconds(60));
  // Whether the output ended (end of file) within the time.
  bool output_ends(std::chrono::milliseconds within);

  void close_input();
  void close_output();
  // The exit code; -1 when it did not end in time, 128 + n when signal n ended it.
  int wait(std::chrono::milliseconds within = std::chrono::seconds(20));

 private:
  bool read_exactly(char* buffer, size_t count, std::chrono::steady_clock::time_point until);
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace duvuzav::test
