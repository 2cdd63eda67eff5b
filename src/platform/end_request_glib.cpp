#include "platform/end_request.h"

#include <csignal>
#include <glib-unix.h>
#include <memory>

namespace duvuzav::platform {

void on_end_request(std::function<void(int signal)> handler) {
  auto shared = std::make_shared<std::function<void(int)>>(std::move(handler));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // Started with the terminal's hang-up ignored (nohup): the caller wants it to outlive that
    // terminal, so its closing must not end the program either.
    struct sigaction current {};
    if (signal == SIGHUP && ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct Call {
      std::shared_ptr<std::function<void(int)>> handler;
      int signal;
    };
    // GLib's own signal handler only writes to the loop's wake-up pipe; the call runs on the loop.
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          (*call->handler)(call->signal);
          return G_SOURCE_CONTINUE;
        },
        new Call{shared, signal}, [](gpointer data) { delete static_cast<Call*>(data); });
  }
}

}  // namespace duvuzav::platform
