// Test doubles shared by every subsystem's tests.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace duvuzav::test {

// Records every event instead of showing it.
struct RecordingAppHandle : AppHandle {
  struct Event {
    std::string window;  // empty: all windows
    std::string name;
    std::optional<std::string> payload;  // compact JSON text
    std::optional<Json> json() const { return payload ? std::optional<Json>(Json::parse(*payload)) : std::nullopt; }
  };
  void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    std::lock_guard guard(lock);
    events.push_back({std::string(window), std::string(event), std::move(payload)});
  }
  std::vector<Event> named(std::string_view name) const {
    std::lock_guard guard(lock);
    std::vector<Event> out;
    for (const auto& event : events)
      if (event.name == name) out.push_back(event);
    return out;
  }
  mutable std::mutex lock;
  std::vector<Event> events;
};

// A fresh folder under the system's temporary folder, removed with its contents at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
struct ScopedEnv {
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The data folder of this test process (set once per process, like the program's): a temporary
// folder made on first use and kept by the store. `clear_data_dir` empties it between tests.
std::filesystem::path test_data_dir();
void clear_data_dir();

}  // namespace duvuzav::test
