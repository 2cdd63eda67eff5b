#include "platform/end_request.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <glib-unix.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/child_signals.h"

namespace duvuzav::platform {
namespace {

constexpr int END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

struct Held {
  bool held = false;
  bool hang_up_ignored = false;
  pthread_t main_thread{};
  sigset_t signals{};
};

Held& held() {
  static Held state;
  return state;
}

// Runs in a thread that started before the requests were held (or one that unblocked them): the
// main thread holds the signal until the main loop reads it.
void hand_on(int signal) {
  const int saved = errno;
  ::pthread_kill(held().main_thread, signal);
  errno = saved;
}

// Without a descriptor to read them from, held requests would never end the program: they end it
// as they did before anything held them.
void let_go(const Held& state) {
  for (int signal : END_SIGNALS)
    if (!(signal == SIGHUP && state.hang_up_ignored)) std::signal(signal, SIG_DFL);
  ::pthread_sigmask(SIG_UNBLOCK, &state.signals, nullptr);
}

}  // namespace

void hold_end_requests() {
  Held& state = held();
  if (state.held) return;
  state.held = true;
  state.main_thread = ::pthread_self();
  // Started with the terminal's hang-up ignored (nohup): the caller wants it to outlive that
  // terminal, so its closing must not end the program either.
  struct sigaction current {};
  state.hang_up_ignored = ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
  sigemptyset(&state.signals);
  for (int signal : END_SIGNALS) sigaddset(&state.signals, signal);
  ::pthread_sigmask(SIG_BLOCK, &state.signals, nullptr);
  detail::let_children_take(state.signals);
  struct sigaction forward {};
  forward.sa_handler = hand_on;
  forward.sa_mask = state.signals;
  forward.sa_flags = SA_RESTART;
  for (int signal : END_SIGNALS)
    if (!(signal == SIGHUP && state.hang_up_ignored)) ::sigaction(signal, &forward, nullptr);
}

void on_end_request(std::function<void(int signal)> handler) {
  hold_end_requests();
  const Held& state = held();
  // Reads what is held for the process and for the main thread (where hand_on sends it).
  const int descriptor = ::signalfd(-1, &state.signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (descriptor < 0) {
    log("[app] cannot read the signals that end the program ({}): they end it where it stands", std::strerror(errno));
    let_go(state);
    return;
  }
  struct Watch {
    std::function<void(int)> handler;
    bool hang_up_ignored;
    int descriptor;
  };
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, descriptor, G_IO_IN,
      [](int descriptor, GIOCondition, gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        signalfd_siginfo info;
        while (::read(descriptor, &info, sizeof info) == ssize_t(sizeof info)) {
          // An ignored hang-up is held only so that the children do not take it.
          if (info.ssi_signo == SIGHUP && watch->hang_up_ignored) continue;
          watch->handler(int(info.ssi_signo));
        }
        return G_SOURCE_CONTINUE;
      },
      new Watch{std::move(handler), state.hang_up_ignored, descriptor},
      [](gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        ::close(watch->descriptor);
        delete watch;
      });
}

}  // namespace duvuzav::platform
