/*
 * Spawns a named thread that catches any escaping exception and records it as a crash, so the
 * process keeps running.
 */
#include "core/thread.h"

#include <exception>
#include <pthread.h>

#include "core/crash.h"

namespace duvuzav {

std::thread spawn(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    crash::set_thread_name(name);
    // The OS thread name is cut to 15 bytes, pthread's length limit.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      body();
    } catch (const std::exception& error) {
      crash::record(std::string("panicked at an uncaught exception:\n") + error.what());
    } catch (...) {
      crash::record("panicked at an uncaught exception:\nunknown failure");
    }
  });
}

}  // namespace duvuzav
