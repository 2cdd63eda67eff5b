/*
 * Implements the tool helpers: exits for failures, the data folder read from the environment, and
 * strict unsigned parsing.
 */
#include "core/tool.h"

#include <charconv>
#include <format>

#include "core/log.h"

namespace duvuzav::tool {

[[noreturn]] void fatal(std::string_view message, std::source_location where) {
  crash::fatal(message, where);
}

[[noreturn]] void failed(const Error& error) {
  // Flushing stdout first keeps earlier tool output ahead of the error line.
  std::fflush(stdout);
  log_line("error: " + error.full());
  std::exit(1);
}

std::optional<std::filesystem::path> data_env() {
  if (const char* value = std::getenv("DUVUZAV_DATA")) return std::filesystem::path(value);
  return std::nullopt;
}

std::filesystem::path require_data_env(std::string_view message) {
  auto folder = data_env();
  if (!folder) fatal(message);
  return *folder;
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
  // from_chars rejects a plus sign, so it is stripped here; a lone "+" then fails as empty.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow or trailing text, as in "12x", gives none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace duvuzav::tool
