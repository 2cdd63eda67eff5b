// Diagnostic lines on stderr. Each line begins with its bracketed tag ("[sync] ...") and is written
// with one call, so lines of different threads never interleave.
#pragma once

#include <format>
#include <string_view>

namespace duvuzav {

void log_line(std::string_view line);

template <class... Args>
void log(std::format_string<Args...> format, Args&&... args) {
  log_line(std::format(format, std::forward<Args>(args)...));
}

}  // namespace duvuzav
