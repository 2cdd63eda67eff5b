#include "core/crash.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <format>
#include <mutex>
#include <stacktrace>
#include <unistd.h>

#include "core/log.h"

namespace duvuzav::crash {
namespace {

thread_local std::string current_thread_name = "?";
std::mutex path_lock;
std::string configured_path;

std::string executable_folder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

}  // namespace

std::string thread_name() { return current_thread_name; }
void set_thread_name(std::string name) { current_thread_name = std::move(name); }
void mark_main_thread() { current_thread_name = "main"; }

void set_log_path(std::string path) {
  std::lock_guard guard(path_lock);
  configured_path = std::move(path);
}

std::string log_path() {
  {
    std::lock_guard guard(path_lock);
    if (!configured_path.empty()) return configured_path;
  }
  return executable_folder() + "/crash.log";
}

std::string report(std::string_view message, std::source_location where) {
  return std::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(), message);
}

void record(std::string_view report) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string name = thread_name();
  std::string entry = std::format("[{}] v{} thread '{}': {}\n{}\n\n", now, VERSION, name, report,
                                  std::to_string(std::stacktrace::current(1)));
  int fd = ::open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    [[maybe_unused]] auto written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
  }
  log("\nthread '{}' {}", name, report);
}

[[noreturn]] void fatal(std::string_view message, std::source_location where) {
  record(report(message, where));
  std::fflush(stdout);
  std::_Exit(101);
}

void install_handlers() {
  std::set_terminate([] {
    std::string message = "uncaught failure";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        message = error.what();
      } catch (...) {
      }
    }
    record("panicked at an uncaught exception:\n" + message);
    std::fflush(stdout);
    std::_Exit(101);
  });
}

}  // namespace duvuzav::crash
