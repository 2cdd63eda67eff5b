/*
 * Makes a fresh temporary folder that is deleted with its contents at destruction. Also sets or
 * unsets an environment variable for an object's lifetime and restores the earlier value, or its
 * absence, afterwards.
 */
#include "support/fakes.h"

#include <cstdlib>
#include <stdexcept>

namespace duvuzav::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "duvuzav-test-XXXXXX").string();
  // mkdtemp rewrites the trailing X's in place, so pattern then holds the path it created.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace duvuzav::test
