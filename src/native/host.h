// The host mode: the browser starts the executable with the extension's origin as argument 1 and
// exchanges framed JSON with it on standard input and output, one request and one reply at a time.
#pragma once

#include <string>

#include "core/json.h"
#include "native/frame.h"
#include "native/messages.h"

namespace duvuzav::native {

// The reply to one request, compact with sorted keys: the handler's object, or {"error", "ok": false}
// with the error's whole chain; the request's `id` (any JSON value) copied in when it has one.
std::string reply_text(HostState& state, const Json& request);

// Answers requests until the input ends, a frame is too large or not JSON, or a reply cannot be
// written. Nothing is reported; every end is a normal one.
void serve(HostState& state, const ReadSome& read, const WriteAll& write);

// The whole host process after the mode choice: the data folder, standard input and output taken
// over, the loop. Returns when the loop ends; the process then exits with code 0.
void run_host();

}  // namespace duvuzav::native
