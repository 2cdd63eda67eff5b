// Tests that start the desktop application share its one fixed instance port: each holds this lock
// while it uses the port, so that tests run in parallel never take each other's instance for their own.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace duvuzav::test {

struct InstancePortLock {
  InstancePortLock() {
    auto path = std::filesystem::temp_directory_path() / "duvuzav-test-instance-port.lock";
    fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) ::flock(fd, LOCK_EX);
  }
  ~InstancePortLock() {
    if (fd >= 0) ::close(fd);
  }
  InstancePortLock(const InstancePortLock&) = delete;
  InstancePortLock& operator=(const InstancePortLock&) = delete;
  int fd = -1;
};

}  // namespace duvuzav::test
