// The programs that the toolkit starts on the program's behalf (a print preview, a printing back end,
// a bus daemon started on demand) go through GLib, which starts a child with the signal mask of the
// thread that asked and offers no way to pass another: each would begin with the end requests held,
// and sit out a logout's SIGTERM until it is killed. GLib starts a program with fork and one of the
// exec calls, or with posix_spawn; these definitions in the executable come before the C library's
// for every library of the process, so the end requests are let go there, on the way to the new
// program. The engine's web processes are the exception: they keep them held and end with the
// windows.
#include "platform/child_signals.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

namespace duvuzav::platform::detail {
namespace {

using Execve = int (*)(const char*, char* const[], char* const[]);
using Exec = int (*)(const char*, char* const[]);
using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                      char* const[]);

template <typename Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

// The C library's own calls, looked up while the process starts: a child between fork and exec may
// not use the dynamic linker.
struct Next {
  Execve execve = next<Execve>("execve");
  Exec execv = next<Exec>("execv");
  Exec execvp = next<Exec>("execvp");
  Spawn posix_spawn = next<Spawn>("posix_spawn");
  Spawn posix_spawnp = next<Spawn>("posix_spawnp");
};
const Next calls;

template <typename Call>
Call resolved(Call found, const char* name) {
  return found ? found : next<Call>(name);
}

std::atomic<bool> releasing = false;
sigset_t released;

// The web, network and graphics processes of the engine, by their file names.
bool engine_process(const char* path) {
  if (!path) return false;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  return std::strncmp(name, "WebKit", 6) == 0;
}

bool lets_go(const char* path) { return releasing.load(std::memory_order_acquire) && !engine_process(path); }

// In the child, just before the exec: a request that comes before the new program runs ends the
// child (the program's own handler would hand it on to a thread the child does not have); an ignored
// one stays ignored.
void let_go_here() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&released, signal) != 1) continue;
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL) {
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      ::sigaction(signal, &plain, nullptr);
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &released, nullptr);
}

// The spawn's attributes with the end requests let go in the child's mask: the mask asked for, or
// the calling thread's. The C library's spawn sets every handled signal to its default action itself.
posix_spawnattr_t letting_go(const posix_spawnattr_t* given) {
  posix_spawnattr_t attributes;
  if (given)
    attributes = *given;  // a plain record in the C library, copied whole
  else
    posix_spawnattr_init(&attributes);
  short flags = 0;
  posix_spawnattr_getflags(&attributes, &flags);
  sigset_t mask;
  if (flags & POSIX_SPAWN_SETSIGMASK)
    posix_spawnattr_getsigmask(&attributes, &mask);
  else
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&released, signal) == 1) sigdelset(&mask, signal);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, short(flags | POSIX_SPAWN_SETSIGMASK));
  return attributes;
}

}  // namespace

void let_children_take(const sigset_t& held) {
  released = held;
  releasing.store(true, std::memory_order_release);
}

}  // namespace duvuzav::platform::detail

using namespace duvuzav::platform::detail;

extern "C" {

int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
  if (lets_go(path)) let_go_here();
  return resolved(calls.execve, "execve")(path, argv, envp);
}

int execv(const char* path, char* const argv[]) noexcept {
  if (lets_go(path)) let_go_here();
  return resolved(calls.execv, "execv")(path, argv);
}

int execvp(const char* file, char* const argv[]) noexcept {
  if (lets_go(file)) let_go_here();
  return resolved(calls.execvp, "execvp")(file, argv);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (!lets_go(path)) return resolved(calls.posix_spawn, "posix_spawn")(pid, path, actions, attributes, argv, envp);
  posix_spawnattr_t changed = letting_go(attributes);
  return resolved(calls.posix_spawn, "posix_spawn")(pid, path, actions, &changed, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (!lets_go(file)) return resolved(calls.posix_spawnp, "posix_spawnp")(pid, file, actions, attributes, argv, envp);
  posix_spawnattr_t changed = letting_go(attributes);
  return resolved(calls.posix_spawnp, "posix_spawnp")(pid, file, actions, &changed, argv, envp);
}

}  // extern "C"
