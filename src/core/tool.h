// Helpers of the developer command-line tools: usage failures end the process like an internal
// failure (stderr, crash.log record, exit code 101); tool failures print "error: " and the whole
// chain of the error and exit with code 1.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/crash.h"
#include "core/result.h"

namespace duvuzav::tool {

// A usage failure or a missing precondition: the message is the whole report.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// A failed operation of the tool: "error: <chain>" on stderr, exit code 1.
[[noreturn]] void failed(const Error& error);

// The value of a result, or a fatal failure "<what>: <error chain>".
template <class T>
T must(Result<T> result, std::string_view what, std::source_location where = std::source_location::current()) {
  if (!result) fatal(std::string(what) + ": " + result.error().full(), where);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The value of a result, or a tool failure.
template <class T>
T check(Result<T> result) {
  if (!result) failed(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// DUVUZAV_DATA from the process environment only; none when it is not set.
std::optional<std::filesystem::path> data_env();
// DUVUZAV_DATA, or the fatal failure "set DUVUZAV_DATA" (or the given message instead).
std::filesystem::path require_data_env(std::string_view message = "set DUVUZAV_DATA");

// An unsigned decimal integer with an optional leading "+"; none for anything else or an overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text);

}  // namespace duvuzav::tool
