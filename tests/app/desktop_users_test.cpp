// The real program started by two users on one X display: each gets an instance of their own, a
// second start by the same user brings the first one's window up and ends, and another user's
// connection does nothing. Switching users needs root; the display comes from the test runner.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

#include "app/single_instance.h"
#include "core/files.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// A user without an account here, with a home, a runtime folder and a data folder of their own.
struct User {
  User(uid_t uid, const std::filesystem::path& parent) : uid(uid), home(parent / std::to_string(uid)) {
    for (const auto& folder : {home, home / "runtime", home / "data" / "models"}) {
      EXPECT_TRUE(files::create_directories(folder, 0700));
      EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
    }
    EXPECT_EQ(::chown((home / "data").c_str(), uid, uid), 0);
    // Present, so that nothing is downloaded.
    auto vad = home / "data" / "models" / "ggml-silero-v5.1.2.bin";
    EXPECT_TRUE(files::write(vad, "placeholder"));
    EXPECT_EQ(::chown(vad.c_str(), uid, uid), 0);
  }

  std::filesystem::path instance_folder() const { return home / "runtime" / "app.duvuzav.desktop"; }

  // The program as this user, its output in `log`; the child's pid.
  pid_t start(const std::vector<std::string>& args, const std::filesystem::path& log) const {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home.string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "DUVUZAV_DATA=" + (home / "data").string(),
        "DUVUZAV_UPDATE_FEED=http://127.0.0.1:9/feed",
        "DUVUZAV_CLOUD_URL=http://127.0.0.1:9",
        "PULSE_SERVER=unix:" + (home / "no-sound-server").string(),
        "NO_AT_BRIDGE=1",
        "LANG=C.UTF-8",
        std::string("DISPLAY=") + std::getenv("DISPLAY"),
    };
    std::vector<std::string> argv = {DUVUZAV_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(90);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out < 0) ::_exit(91);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> arg_pointers, env_pointers;
      for (auto& arg : argv) arg_pointers.push_back(arg.data());
      arg_pointers.push_back(nullptr);
      for (auto& entry : env) env_pointers.push_back(entry.data());
      env_pointers.push_back(nullptr);
      ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
      ::_exit(92);
    }
    return pid;
  }

  uid_t uid;
  std::filesystem::path home;
};

std::optional<int> exit_code(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// What the X server knows of a process's window with a given title.
class Display {
 public:
  Display() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Display() { xcb_disconnect(connection_); }
  bool ok() const { return !xcb_connection_has_error(connection_); }
  // Not yet made (a window that was never shown) counts as not viewable.
  bool viewable(pid_t pid, std::string_view title) {
    auto window = find(pid, title);
    return window && window->viewable;
  }

  struct Window {
    bool viewable = false;
    std::vector<uint32_t> icon;  // _NET_WM_ICON: width, height, ARGB pixels, and again per size
  };
  std::optional<Window> find(pid_t pid, std::string_view title) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
    if (!tree) return std::nullopt;
    std::optional<Window> found;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      auto pids = property(children[i], atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
      std::string name;
      property(children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, &name);
      if (pids.size() != 1 || pids[0] != uint32_t(pid) || name != title) continue;
      auto* attributes =
          xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      found = Window{attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE,
                     property(children[i], atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL)};
      free(attributes);
    }
    free(tree);
    return found;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, strlen(name), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
  }
  // A property as 32-bit values, or as text into `text`.
  std::vector<uint32_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::string* text = nullptr) {
    std::vector<uint32_t> values;
    if (name == XCB_ATOM_NONE) return values;
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, type, 0, 1 << 20), nullptr);
    if (!reply) return values;
    int length = xcb_get_property_value_length(reply);
    auto* data = static_cast<const char*>(xcb_get_property_value(reply));
    if (text) {
      text->assign(data, size_t(length));
    } else if (reply->format == 32) {
      auto* words = reinterpret_cast<const uint32_t*>(data);
      values.assign(words, words + length / 4);
    }
    free(reply);
    return values;
  }

  xcb_connection_t* connection_;
};

// The pixel at (x, y) of the icon image of the given width, or none.
std::optional<uint32_t> icon_pixel(const std::vector<uint32_t>& icon, uint32_t width, uint32_t x, uint32_t y) {
  for (size_t at = 0; at + 2 <= icon.size();) {
    uint32_t w = icon[at], h = icon[at + 1];
    if (w == width && at + 2 + size_t(w) * h <= icon.size()) return icon[at + 2 + y * w + x];
    at += 2 + size_t(w) * h;
  }
  return std::nullopt;
}

TEST(DesktopUsers, EachUserHasTheirOwnInstanceAndOnlyTheirOwnStartsBringItUp) {
  if (!std::getenv("DISPLAY")) {
    const char* required = std::getenv("DUVUZAV_REQUIRE_SERVICES");
    if (required && std::string_view(required) == "1") FAIL() << "no X display (DISPLAY is not set)";
    GTEST_SKIP() << "no X display";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as other users";
  Display display;
  ASSERT_TRUE(display.ok());
  test::TempDir temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  User a(61236, temp.path()), b(61237, temp.path());
  auto log_a = a.home / "first.txt";
  auto log_of = [](const std::filesystem::path& log) { return files::read(log).value_or(""); };

  // Both start in the background, on the same display, at the same time.
  pid_t first_a = a.start({"--background"}, log_a);
  pid_t first_b = b.start({"--background"}, b.home / "first.txt");
  for (const User* user : {&a, &b})
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(user->instance_folder() / "instance"); }, 30s))
        << user->uid << ": " << log_of(user->home / "first.txt");
  EXPECT_FALSE(exit_code(first_a, 0ms)) << log_of(log_a);
  EXPECT_FALSE(exit_code(first_b, 0ms)) << log_of(b.home / "first.txt");
  EXPECT_FALSE(display.viewable(first_a, "Duvuzav!"));

  // Another user's connection (root can reach A's socket) is no signal.
  app::signal_running_instance(a.instance_folder());
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(display.viewable(first_a, "Duvuzav!"));

  // A's second start ends at once, silently, and A's window comes up; B's stays hidden.
  pid_t second_a = a.start({}, a.home / "second.txt");
  EXPECT_EQ(exit_code(second_a, 15s), 0);
  EXPECT_EQ(log_of(a.home / "second.txt"), "");
  EXPECT_TRUE(wait_until([&] { return display.viewable(first_a, "Duvuzav!"); }, 10s)) << log_of(log_a);
  EXPECT_FALSE(display.viewable(first_b, "Duvuzav!"));

  // The window carries the product's icon: at 32 px, the mark's green left of its first bar.
  auto window_a = display.find(first_a, "Duvuzav!");
  ASSERT_TRUE(window_a);
  for (uint32_t size : {16u, 32u, 48u, 256u}) EXPECT_TRUE(icon_pixel(window_a->icon, size, 0, 0)) << size;
  EXPECT_EQ(icon_pixel(window_a->icon, 32, 4, 16), 0xff0b5e48u);

  end(first_a);
  end(first_b);
}

}  // namespace
}  // namespace duvuzav
