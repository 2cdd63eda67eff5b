// Fatal internal failures: a record in crash.log beside the executable and the report on stderr.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "core/version.h"

namespace duvuzav::crash {

// The name of the calling thread as the records show it: "main" on the main thread, the name given
// to a thread started through spawn(), otherwise "?".
std::string thread_name();
void set_thread_name(std::string name);
void mark_main_thread();

// Where records go; empty means "crash.log beside the executable".
void set_log_path(std::string path);
// Empty when no record can be written (the executable's folder cannot be found).
std::string log_path();
// "<folder>/crash.log" for an executable's full path; empty for a path without a parent folder.
std::string log_path_beside(const std::filesystem::path& executable);

// The failure's report: "panicked at <file>:<line>:<column>:\n<message>".
std::string report(std::string_view message, std::source_location where = std::source_location::current());

// Appends "[<ms>] v0.2.5 thread '<name>': <report>\n<backtrace>\n\n" to crash.log, then prints
// "thread '<name>' <report>" on stderr. Never fails; a log that cannot be written is skipped.
void record(std::string_view report);

// Records the failure and ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// Installs handlers that record an uncaught exception (any thread) and a fatal signal (invalid memory
// access, an abort, ...) and then end the process with exit code 101.
void install_handlers();

}  // namespace duvuzav::crash
