// A request from outside to end the desktop application: SIGTERM (a logout, a shutdown, a service
// manager stopping it), SIGINT (Ctrl+C in the terminal that started it) or SIGHUP (that terminal
// closing). The program ends in order instead of being cut off where it stands.
#pragma once

#include <functional>

namespace duvuzav::platform {

// From now on these signals no longer end the process by themselves: each one calls `handler` with
// the signal's number on the shell's main loop (the main thread, the next time the loop runs; the
// signal itself does nothing but wake the loop). A SIGHUP that the process was started with ignored
// (nohup) stays ignored. Call once, on the main thread, before the loop runs.
void on_end_request(std::function<void(int signal)> handler);

}  // namespace duvuzav::platform
