// A request from outside to end the desktop application: SIGTERM (a logout, a shutdown, a service
// manager stopping it), SIGINT (Ctrl+C in the terminal that started it) or SIGHUP (that terminal
// closing). The program ends in order instead of being cut off where it stands.
//
// Such a signal often goes to the whole process group (Ctrl+C, a closing terminal, `kill -- -PGID`),
// and the group holds the windows' web processes too: the toolkit starts them with each of these
// signals at its default action, so a request would end the windows while the program stores its
// meeting. The requests are therefore held (blocked) in every thread of the program, which a child
// inherits, and are read from a descriptor on the main loop. The web processes keep theirs blocked
// and end only when the program closes its windows. Every other program the process starts, its
// own (platform/process.h) as those the toolkit starts for it (child_signals.cpp), begins with them
// let go, as a logout expects.
#pragma once

#include <functional>

namespace duvuzav::platform {

// From now on these signals are held: they no longer end the process by themselves, and wait for
// `on_end_request`. Call on the main thread before anything starts a thread or a process (the
// windows' shell above all): what starts later inherits them held. A thread that started earlier
// hands each one it is sent on to the main thread. A SIGHUP that the process was started with
// ignored (nohup) stays ignored, and is held for the children all the same. Once per process; later
// calls do nothing.
void hold_end_requests();

// Each held signal (held now if it was not) calls `handler` with its number on the shell's main loop
// (the main thread, the next time the loop runs); one that came before is handled then. Call once, on
// the main thread, before the loop runs.
void on_end_request(std::function<void(int signal)> handler);

// The display's connection is lost (its server ended, as at an X11 logout): `handler` runs on the
// thread that found out (the main thread, inside the toolkit's loop, which does not run meanwhile),
// then the process ends with 0. It must do its steps without the windows, in bounded time. Call once
// the windows' shell has opened the display.
void on_display_lost(std::function<void()> handler);

}  // namespace duvuzav::platform
