#include "cloud/links.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <format>
#include <spawn.h>
#include <sys/wait.h>

#include "core/text.h"
#include "core/thread.h"
#include "platform/process.h"

extern char** environ;

namespace duvuzav::cloud {

Result<void> open_in_browser(std::string_view link) {
  if (!link.starts_with("https://") && !link.starts_with("http://127.0.0.1")) return fail("not a web link");
  if (std::getenv("DUVUZAV_PRINT_URLS")) {
    std::string line = std::format("open: {}\n", link);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }

  // argv only: the link is one argument and never reaches a shell. Only the standard handles are
  // passed on; a browser started from here must not hold on to our sockets and pipes (the sign-in
  // listener among them), whatever flags they were opened with.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  platform::reset_child_signals(attributes);
  std::string program = "xdg-open";
  std::string argument(link);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  int code = ::posix_spawnp(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) return fail_errno(code);

  // Not waited for by the caller; a helper thread reaps the child so it does not linger as a zombie.
  try {
    spawn("open-link", [child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread to reap it: the browser is open all the same, the zombie goes with the process.
  }
  return {};
}

std::string text_language(std::string_view text) {
  size_t thai = 0, latin = 0;
  for (size_t position = 0; position < text.size();) {
    char32_t c = text::next(text, position);
    if (c >= 0x0E00 && c <= 0x0E7F)
      ++thai;
    else if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))
      ++latin;
  }
  return latin > 2 * thai ? "en" : "th";
}

}  // namespace duvuzav::cloud
