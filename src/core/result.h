// Errors as values: a chain of messages, outermost first.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duvuzav {

struct Error {
  // chain[0] is the outermost message; later entries are the causes beneath it.
  std::vector<std::string> chain;

  Error() = default;
  explicit Error(std::string message) { chain.push_back(std::move(message)); }

  // The display text: the outermost message only.
  const std::string& message() const;
  // The whole chain joined by ": ", as the developer command line prints it.
  std::string full() const;
  // Adds an outer message.
  Error context(std::string outer) &&;
  Error context(std::string outer) const&;

  // An operating-system error in the form "No such file or directory (os error 2)".
  static Error from_errno(int code);
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail_errno(int code) { return std::unexpected(Error::from_errno(code)); }

// Adds an outer message to a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
  if (!result) return std::unexpected(std::move(result.error()).context(std::move(outer)));
  return result;
}

}  // namespace duvuzav

// Evaluates a Result; on failure returns its error from the enclosing function, else yields the value.
#define TRY(...)                                                              \
  ({                                                                          \
    auto&& try_result_ = (__VA_ARGS__);                                       \
    if (!try_result_) return std::unexpected(std::move(try_result_.error())); \
    std::move(try_result_).value();                                           \
  })
