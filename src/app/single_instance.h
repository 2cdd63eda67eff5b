// One desktop application per user: a lock in a private folder of the user's runtime folder is the
// claim, and a connection to the Unix socket beside it is the signal that another start wants the
// running one to come forward. Only connections from the same user count.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/result.h"

namespace duvuzav::app {

// "$XDG_RUNTIME_DIR/app.duvuzav.desktop"; without a runtime folder, "/tmp/app.duvuzav.desktop-<uid>".
std::filesystem::path instance_folder();

// Makes the folder if it is missing; fails unless it is a real folder (no link) of this user that
// nobody else may enter (a folder of this user that others may enter is made private).
Result<void> make_private_folder(const std::filesystem::path& folder);

// The claim: the held lock and the listening socket (move-only; both closed with the object). An
// inert claim has neither: the instance runs, but no later start can reach it.
class InstanceListener {
 public:
  InstanceListener(int lock_fd, int socket_fd) : lock_fd_(lock_fd), socket_fd_(socket_fd) {}
  InstanceListener(InstanceListener&& other) noexcept;
  InstanceListener& operator=(InstanceListener&& other) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  int fd() const { return socket_fd_; }
  bool inert() const { return socket_fd_ < 0; }

 private:
  void close_all();
  int lock_fd_ = -1;
  int socket_fd_ = -1;
};

// None when another instance of this user holds the claim. When the folder cannot be made private
// to this user (or the socket cannot be made), the failure is logged and the claim is inert, so the
// program still starts.
std::optional<InstanceListener> claim_instance(const std::filesystem::path& folder = instance_folder());

// Connects to the running instance and closes the connection at once, within about 1 s; every error
// is ignored.
void signal_running_instance(const std::filesystem::path& folder = instance_folder());

// For every accepted connection from a process of the same user: close it, then `on_signal()`.
// Nothing is read or written; other users' connections and failed accepts are skipped. Runs for the
// life of the process; returns at once for an inert claim.
void serve_instance_signals(InstanceListener listener, const std::function<void()>& on_signal);

}  // namespace duvuzav::app
