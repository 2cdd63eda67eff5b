/*
 * Gives every test in the process one data folder, set up once through the store, and empties it
 * between tests while keeping the meetings and models folders themselves.
 */
#include <mutex>
#include <stdexcept>

#include "store/data_dir.h"
#include "support/fakes.h"

namespace duvuzav::test {

std::filesystem::path test_data_dir() {
  static std::once_flag once;
  static TempDir* folder = nullptr;  // lives for the whole process, like the program's folder
  // If the setup throws, call_once leaves the flag unset, so the next call tries again.
  std::call_once(once, [] {
    folder = new TempDir();
    if (!store::init_with_dir(folder->path() / "data")) throw std::runtime_error("test data folder");
  });
  return store::data_dir();
}

void clear_data_dir() {
  auto folder = test_data_dir();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    // These two folders keep existing and only lose their contents. Every other entry is removed
    // whole, and errors are ignored.
    if (entry.path().filename() == "meetings" || entry.path().filename() == "models") {
      for (const auto& inner : std::filesystem::directory_iterator(entry.path(), ignored))
        std::filesystem::remove_all(inner.path(), ignored);
    } else {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace duvuzav::test
