// The local AI command-line engines: the `claude` and `codex` tools the user installed and signed in
// to. They are found on a search path rebuilt for every child, run with argv only, fed the prompt on
// standard input, and their output or failure becomes an answer or a Thai message for the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/process.h"

namespace duvuzav::cli {

struct Available {
  bool claude = false;
  bool codex = false;
};
// {"claude": ..., "codex": ...} in this order (an OrderedJson keeps it).
template <class J>
void to_json(J& out, const Available& available) {
  out = J::object();
  out["claude"] = available.claude;
  out["codex"] = available.codex;
}

// Expands $NAME and ${NAME} from this process's environment, as the user's environment files write
// them. An unset name, a "$" without a name and an unclosed "${" stay as written; values are not
// expanded again.
std::string expand_env(std::string_view text);

// The search path, rebuilt on every call (a desktop session does not see what a login shell adds):
// the PATH of /etc/environment, the PATH of the user's environment.d files, our own PATH (an unset
// one is an empty element), then the usual per-user tool folders. Joined with ":"; nothing is
// de-duplicated or checked.
std::string fresh_path();

// Whether the tool is found on the fresh search path. Never fails.
bool exists(std::string_view name);
// claude, then codex.
Available available();

// The child for a tool: the tool name with the fresh search path. Callers append arguments.
platform::Command command(std::string_view name);

// Runs the child with `input` on its standard input. A tool that is not installed ends like a
// shell's "command not found" (exit code 127 and that line on standard error); a start failure is
// "เรียกโปรแกรมไม่ได้" with the system's error beneath it.
Result<platform::ProcessOutput> run(const platform::Command& child, std::string_view input);

// A short excerpt for messages: the bytes as UTF-8 (invalid sequences replaced), trimmed, at most the
// last 401 characters.
std::string tail(std::string_view output);

// What the prompt asks the tool for; a failure is worded after it.
enum class Purpose { summary, question };

// The answer of the engine ("claude-cli" or "codex-cli") to the system and user prompts, trimmed;
// or an error whose message the user can act on. Blocks while the tool runs.
Result<std::string> summarize(std::string_view engine, std::string_view system, std::string_view user,
                              Purpose purpose = Purpose::summary);

// The fixed instruction the developer flag sends as the system prompt.
extern const char* const SUMMARIZE_TOOL_SYSTEM;
// `--summarize-cli <engine> <prompt.txt>`: prints the answer and the seconds it took.
void summarize_cli_tool(const std::vector<std::string>& args);
// The AI-tool line of `--detect`: "claude cli: <bool> · codex cli: <bool>\n".
std::string detect_line(const Available& available);
void print_detect_line();

}  // namespace duvuzav::cli
