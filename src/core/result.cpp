/*
 * Implements Error's chain: the outermost message, the whole chain joined by colons, added
 * context, and errors built from OS error codes.
 */
#include "core/result.h"

#include <cstring>
#include <format>

namespace duvuzav {

const std::string& Error::message() const {
  // A static empty string gives an empty chain something to reference.
  static const std::string empty;
  return chain.empty() ? empty : chain.front();
}

std::string Error::full() const {
  std::string out;
  for (const auto& part : chain) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

Error Error::context(std::string outer) && {
  chain.insert(chain.begin(), std::move(outer));
  return std::move(*this);
}

Error Error::context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

Error Error::from_errno(int code) {
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return Error(std::format("{} (os error {})", text, code));
}

}  // namespace duvuzav
