#include "app/entry.h"

#include "app/desktop.h"
#include "app/test_hooks.h"

#include "cloud/cli.h"
#include "cloud/dev_client.h"
#include "native/host.h"
#include "recording/detector.h"
#include "recording/game.h"
#include "recording/replay.h"
#include "recording/tools.h"
#include "speech/model_tool.h"
#include "speech/refine.h"
#include "speech/speech_tools.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace duvuzav::app {
namespace {

// An unset source leaves the target as it was; an existing target is overwritten.
void copy_variable(const char* from, const char* to) {
  if (const char* value = std::getenv(from)) ::setenv(to, value, 1);
}

// A tool that takes the arguments after its flag and returns its exit code.
Tool with_exit_code(int (*tool)(const std::vector<std::string>& args)) {
  // The tool sees the arguments after the program and its flag: {"prog", "--download-model", "x"}
  // passes {"x"}. This needs at least two arguments, which `run` guarantees because the flag is
  // argument 1.
  return [tool](const std::vector<std::string>& args) {
    int code = tool(std::vector<std::string>(args.begin() + 2, args.end()));
    // Stdout is flushed before `std::exit` so buffered output is not lost. A zero code returns
    // normally, and `run` then returns 0.
    if (code != 0) {
      std::fflush(stdout);
      std::exit(code);
    }
  };
}

// The table is built once, on first use. `std::less<>` lets `find` take a `string_view` without
// building a string.
const std::map<std::string, Tool, std::less<>>& tools() {
  static const std::map<std::string, Tool, std::less<>> table = {
      {"--bench", bench_tool},
      {"--capture", [](const std::vector<std::string>& args) { capture_tool(args); }},
      {"--cloud", cloud::cloud_tool},
      {"--detect", detect::detect_tool},
      {"--download-model", with_exit_code(model::download_model_tool)},
      {"--game-check", [](const std::vector<std::string>& args) { game_check_tool(args); }},
      {"--lang", lang_tool},
      {"--live", live_tool},
      {"--refine", refine_tool},
      {"--replay", replay_tool},
      {"--summarize-cli", cli::summarize_cli_tool},
      {"--transcribe", transcribe_tool},
      {"--transcribe-full", transcribe_full_tool},
      {"--upload", upload_tool},
  };
  return table;
}

}  // namespace

void fix_environment() {
  const char* wow = std::getenv("PROCESSOR_ARCHITEW6432");
  // With the variable absent, nothing is changed.
  if (!wow) return;
  ::setenv("PROCESSOR_ARCHITECTURE", wow, 1);
  ::unsetenv("PROCESSOR_ARCHITEW6432");
  copy_variable("ProgramW6432", "ProgramFiles");
  copy_variable("CommonProgramW6432", "CommonProgramFiles");
}

const Tool* developer_tool(std::string_view flag) {
  auto found = tools().find(flag);
  // The pointer refers into the static table, so it stays valid for the whole process.
  return found == tools().end() ? nullptr : &found->second;
}

Mode choose_mode(const std::vector<std::string>& args) {
  if (args.size() < 2) return Mode::desktop;
  const std::string& first = args[1];
  if (first.size() >= 19 && first.starts_with("chrome-extension://")) return Mode::extension_host;
  if (developer_tool(first)) return Mode::developer_tool;
  return Mode::desktop;
}

bool has_background_flag(const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (arg == "--background") return true;
  return false;
}

bool has_automation_flag(const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (arg == "--automation") return true;
  return false;
}

void connect_subsystems() { refine::set_game_wait(game::wait_until_gone); }

int run(const std::vector<std::string>& args) {
  connect_subsystems();
  install_test_hooks();
  switch (choose_mode(args)) {
    case Mode::developer_tool:
      (*developer_tool(args[1]))(args);
      std::fflush(stdout);
      return 0;
    case Mode::extension_host:
      native::run_host();
      return 0;
    case Mode::desktop:
      break;
  }
  // The desktop gets the whole list, including argument 0, where the background and automation
  // flags are searched for.
  return run_desktop(args);
}

}  // namespace duvuzav::app
