// Which processes record from a microphone right now. The Linux back end asks the PulseAudio server
// (PipeWire serves the same protocol) for its recording streams: each stream on a source that is not
// the monitor of a sink counts, with the process id its client reported.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace duvuzav::platform {

// The process ids of the clients that record from a microphone, each once, in the server's order.
// One short-lived connection per call, so a running capture is never touched. An error when the
// server cannot be reached or does not answer within a few seconds.
Result<std::vector<pid_t>> capture_clients();

// --- the selection, for tests ---

// What the server says of one source.
struct CaptureSource {
  std::uint32_t index = 0;
  bool monitor = false;    // the monitor of a sink: what the speakers play, not a microphone
  bool suspended = false;  // nothing flows from it
};

// What the server says of one recording stream.
struct CaptureStream {
  std::uint32_t source = 0;                // the index of the source it records
  bool corked = false;                     // paused by its client
  std::optional<std::string> process_id;   // the client's "application.process.id"
};

// The streams' process ids that count: on a known source that is neither a monitor nor suspended, not
// corked, with a process id that is a positive decimal number; each id once, first come first.
std::vector<pid_t> select_capture_clients(const std::vector<CaptureSource>& sources,
                                          const std::vector<CaptureStream>& streams);

}  // namespace duvuzav::platform
