// Test doubles shared by every subsystem's tests.
#pragma once

#include <filesystem>
#include <map>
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
    bool passing = false;                // sent as passing state, which a hidden window may miss
    std::optional<Json> json() const { return payload ? std::optional<Json>(Json::parse(*payload)) : std::nullopt; }
  };
  void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    std::lock_guard guard(lock);
    events.push_back({std::string(window), std::string(event), std::move(payload)});
  }
  void emit_passing_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    std::lock_guard guard(lock);
    events.push_back({std::string(window), std::string(event), std::move(payload), true});
  }
  std::vector<Event> named(std::string_view name) const {
    std::lock_guard guard(lock);
    std::vector<Event> out;
    for (const auto& event : events)
      if (event.name == name) out.push_back(event);
    return out;
  }
  // Windows: a plain model of each window plus the requests in the order they came.
  struct Window {
    bool visible = false;
    bool minimized = false;
    int x = 0, y = 0;
    std::optional<Size> size = Size{400, 300};
  };
  bool has_window(std::string_view label) override {
    std::lock_guard guard(lock);
    return windows.contains(std::string(label));
  }
  void show_window(std::string_view label) override { change(label, "show", [](Window& w) { w.visible = true; }); }
  void hide_window(std::string_view label) override { change(label, "hide", [](Window& w) { w.visible = false; }); }
  void unminimize_window(std::string_view label) override {
    change(label, "unminimize", [](Window& w) { w.minimized = false; });
  }
  void focus_window(std::string_view label) override { change(label, "focus", [](Window&) {}); }
  void move_window(std::string_view label, int x, int y) override {
    change(label, "move", [&](Window& w) { w.x = x, w.y = y; });
  }
  std::optional<bool> window_visible(std::string_view label) override {
    std::lock_guard guard(lock);
    auto found = windows.find(std::string(label));
    return found == windows.end() ? std::nullopt : std::optional<bool>(found->second.visible);
  }
  std::optional<Size> window_outer_size(std::string_view label) override {
    std::lock_guard guard(lock);
    auto found = windows.find(std::string(label));
    return found == windows.end() ? std::nullopt : found->second.size;
  }
  std::optional<Rect> primary_work_area() override {
    std::lock_guard guard(lock);
    return work_area;
  }
  // "show live", "focus main", ... in order.
  std::vector<std::string> window_requests() const {
    std::lock_guard guard(lock);
    return requests;
  }
  // Adds the two windows of the desktop application, both hidden.
  void add_windows() {
    std::lock_guard guard(lock);
    windows["main"];
    windows["live"];
  }

  mutable std::mutex lock;
  std::vector<Event> events;
  std::map<std::string, Window, std::less<>> windows;
  std::optional<Rect> work_area = Rect{0, 0, 1920, 1040};
  std::vector<std::string> requests;

 private:
  template <class Change>
  void change(std::string_view label, std::string_view what, Change&& apply) {
    std::lock_guard guard(lock);
    requests.push_back(std::string(what) + " " + std::string(label));
    if (auto found = windows.find(std::string(label)); found != windows.end()) apply(found->second);
  }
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
