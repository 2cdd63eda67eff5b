// One desktop application per user session: a listening loopback port is the lock, and a connection
// to it is the signal that another start wants the running one to come forward.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace duvuzav::app {

inline constexpr uint16_t INSTANCE_PORT = 47619;

// The bound, listening socket (move-only; closed with the object).
class InstanceListener {
 public:
  explicit InstanceListener(int fd) : fd_(fd) {}
  InstanceListener(InstanceListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceListener& operator=(InstanceListener&& other) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  int fd() const { return fd_; }
  uint16_t port() const;  // the bound port (tests bind port 0)

 private:
  int fd_ = -1;
};

// Listens on 127.0.0.1:`port`; none when that fails for any reason (another instance holds it).
std::optional<InstanceListener> claim_instance(uint16_t port = INSTANCE_PORT);

// Connects to the running instance and closes the connection at once, within about 1 s; every error
// is ignored.
void signal_running_instance(uint16_t port = INSTANCE_PORT);

// For every accepted connection: close it, then `on_signal()`. Nothing is read or written; a failed
// accept is skipped. Runs for the life of the process.
[[noreturn]] void serve_instance_signals(InstanceListener listener, const std::function<void()>& on_signal);

}  // namespace duvuzav::app
