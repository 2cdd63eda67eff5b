#include "core/crash.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <format>
#include <mutex>
#include <stacktrace>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"

namespace duvuzav::crash {
namespace {

thread_local std::string current_thread_name = "?";
std::mutex path_lock;
std::string configured_path;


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
  return log_path_beside(files::running_executable().value_or(std::filesystem::path()));
}

std::string log_path_beside(const std::filesystem::path& executable) {
  // Never the working folder: a record goes beside the executable or nowhere.
  if (!executable.is_absolute() || executable.parent_path() == executable) return {};
  return (executable.parent_path() / "crash.log").string();
}

std::string report(std::string_view message, std::source_location where) {
  return std::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(), message);
}

void record(std::string_view report) {
  // A clock set before 1970 gives 0.
  auto now = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  std::string name = thread_name();
  std::string backtrace = std::to_string(std::stacktrace::current(1));
  while (backtrace.ends_with('\n')) backtrace.pop_back();  // the record adds its own line ends
  std::string entry = std::format("[{}] v{} thread '{}': {}\n{}\n\n", now, VERSION, name, report, backtrace);
  std::string path = log_path();
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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

namespace {

const char* signal_name(int number) {
  switch (number) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bad memory access)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "fatal signal";
  }
}

// A fault in our code or in a library (a failed assertion aborts): recorded like any fatal failure.
// Writing the record is not safe in every state a fault leaves behind, so a second fault ends the
// process at once and a record that hangs is cut off by an alarm.
void on_fatal_signal(int number) {
  for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(fault, SIG_DFL);
  ::alarm(20);  // symbolising the backtrace can take seconds on a busy machine
  record(std::string("panicked at a fatal signal:\n") + signal_name(number));
  std::fflush(stdout);
  std::_Exit(101);
}

}  // namespace

void install_handlers() {
  for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(fault, on_fatal_signal);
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
