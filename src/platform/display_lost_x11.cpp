// The display going away (its server ended: an X11 logout, a crashed or stopped X server). The
// toolkit's own answer is to end the process with 1 at once, which would cut off a recording where it
// stands; the program ends in order instead, as far as it can without windows.
#include "platform/end_request.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace duvuzav::platform {
namespace {

// Set once, on the main thread, before the loop runs; read by the one call that ends the process.
std::function<void()>* lost_handler = nullptr;

int on_io_error(Display*) {
  std::fputs("[app] the display is gone: ending\n", stderr);
  // Xlib ends the process once this returns: the handler never returns before the steps are done.
  if (lost_handler) (*lost_handler)();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

void on_display_lost(std::function<void()> handler) {
  lost_handler = new std::function<void()>(std::move(handler));
  XSetIOErrorHandler(on_io_error);
}

}  // namespace duvuzav::platform
