#include "native/host.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "store/data_dir.h"

namespace duvuzav::native {

std::string reply_text(HostState& state, const Json& request) {
  auto handled = handle(state, request);
  Json reply = handled ? std::move(*handled) : Json{{"error", handled.error().full()}, {"ok", false}};
  if (const Json* id = json::member(request, "id")) reply["id"] = *id;
  return json::compact(reply);
}

void serve(HostState& state, const ReadSome& read, const WriteAll& write) {
  for (;;) {
    auto message = read_frame(read);
    if (!message || !*message) return;  // input ended, a read failed or the frame was too large
    auto request = json::parse(**message);
    if (!request) return;  // not JSON
    std::string reply = reply_text(state, *request);
    if (reply.size() > std::numeric_limits<uint32_t>::max()) return;  // the length field cannot say it
    if (!write(encode_frame(reply))) return;
  }
}

void run_host() {
  // A browser that goes away closes our output: writing then fails with EPIPE and the loop ends,
  // rather than the signal ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  (void)store::init_with_dir(store::resolve_data_dir(std::nullopt));

  // The frames are ours alone: keep private, close-on-exec copies of standard input and output and
  // point descriptor 1 at standard error, so a library that prints cannot corrupt a frame, and no
  // child of ours inherits the browser's pipes.
  int input = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (input < 0 || output < 0) return;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  if (int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }

  {
    HostState state;
    serve(state, fd_reader(input), fd_writer(output));
  }  // the state (a loaded transcriber with it) goes before the streams
  ::close(input);
  ::close(output);
}

}  // namespace duvuzav::native
