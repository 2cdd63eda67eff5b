/*
 * Appends a newline and writes the line to stderr, looping over partial writes and stopping
 * quietly when a write fails.
 */
#include "core/log.h"

#include <string>
#include <unistd.h>

namespace duvuzav {

void log_line(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace duvuzav
