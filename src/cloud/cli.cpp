/*
 * Runs one of two command-line engines on a prompt and turns their output into an answer or a
 * worded error. summarize joins the system and user texts and picks run_claude or run_codex by
 * engine name. Both launch their program through command and run, with a PATH that fresh_path
 * rebuilds from the machine's, the user's and the process's PATH plus a few home folders.
 * failed_run sorts failures into a sign-in hint or the output's tail, in the wording that the
 * purpose selects.
 */
#include "cloud/cli.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <format>
#include <sys/file.h>
#include <unistd.h>

#include "core/files.h"
#include "core/text.h"
#include "platform/environment.h"
#include "store/data_dir.h"

namespace duvuzav::cli {
namespace {

// This is passed to the claude run as its system prompt; the caller's own system text still goes
// in the prompt body.
constexpr const char* CLAUDE_SYSTEM_PROMPT =
    "You write meeting summaries. Follow the instructions in the user's message exactly and reply with the "
    "summary only.";
// The codex run's -o option writes its answer to this file in the data folder; the file is removed
// before and after each run.
constexpr const char* CODEX_ANSWER_FILE = "codex-last-message.txt";
// Held while a codex run owns the answer file; the main window and the extension host (another
// process) share the data folder.
constexpr const char* CODEX_LOCK_FILE = "codex-last-message.lock";

// These are the shell-style variable-name rules that expand_env follows.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// The value of a set variable whose value is valid UTF-8.
std::optional<std::string> variable(std::string_view name) {
  // Unset and non-UTF-8 variables both count as missing, so expand_env leaves their references as
  // written.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !text::is_valid(value)) return std::nullopt;
  return std::string(value);
}

std::string home_folder(const char* below) {
  const char* home = std::getenv("HOME");
  // Without a valid HOME, the result is only the suffix, for example "/.local/bin".
  return std::string(home && text::is_valid(home) ? home : "") + below;
}

// Only ASCII letters change; every other byte, including the bytes of UTF-8 sequences, is copied
// as it is.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An exclusive lock on a file of the data folder for the life of the object. When the file cannot
// be opened the run goes on without it.
struct FileLock {
  int fd = -1;
  explicit FileLock(const std::filesystem::path& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Retries while a signal interrupts the wait. Any other failure lets the run go on without the
    // lock, and the descriptor is still closed by the destructor.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd >= 0) ::close(fd);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
};

// The texts a failure is told in: what the person asked for (a summary or an answer) and what to
// press again once signed in.
struct Wording {
  const char* claude_login;
  const char* claude_failed;
  const char* codex_login;
  const char* codex_failed;
  const char* empty_answer;
};

constexpr Wording SUMMARY_WORDING{
    "Claude Code ยังไม่ได้ login (หรือ login หมดอายุ) — เปิด terminal พิมพ์ claude แล้วสั่ง /login จากนั้นกดสรุปใหม่",
    "Claude Code สรุปไม่สำเร็จ: {}",
    "Codex ยังไม่ได้ login — เปิด terminal พิมพ์ codex login แล้วกดสรุปใหม่",
    "Codex สรุปไม่สำเร็จ: {}",
    "ไม่ได้รับข้อความสรุปกลับมา — ลองเปิด terminal แล้วพิมพ์ {} เพื่อเช็กว่า login อยู่",
};
constexpr Wording QUESTION_WORDING{
    "Claude Code ยังไม่ได้ login (หรือ login หมดอายุ) — เปิด terminal พิมพ์ claude แล้วสั่ง /login จากนั้นถามใหม่",
    "Claude Code ตอบไม่สำเร็จ: {}",
    "Codex ยังไม่ได้ login — เปิด terminal พิมพ์ codex login แล้วถามใหม่",
    "Codex ตอบไม่สำเร็จ: {}",
    "ไม่ได้รับคำตอบกลับมา — ลองเปิด terminal แล้วพิมพ์ {} เพื่อเช็กว่า login อยู่",
};

const Wording& wording(Purpose purpose) { return purpose == Purpose::question ? QUESTION_WORDING : SUMMARY_WORDING; }

Error failed_run(std::string_view engine, const platform::ProcessOutput& output, const Wording& words) {
  // Looks at the tail of stderr followed by stdout. For claude-cli, "authenticat" in any case, or
  // "/login" as written, gives the sign-in hint. For any other engine, "login" or "unauthorized"
  // in any case gives it. Otherwise the excerpt fills the {} slot of the failure text.
  std::string excerpt = tail(output.err + output.out);
  std::string lower = ascii_lower(excerpt);
  if (engine == "claude-cli") {
    if (lower.contains("authenticat") || excerpt.contains("/login")) return Error(words.claude_login);
    return Error(std::vformat(words.claude_failed, std::make_format_args(excerpt)));
  }
  if (lower.contains("login") || lower.contains("unauthorized")) return Error(words.codex_login);
  return Error(std::vformat(words.codex_failed, std::make_format_args(excerpt)));
}

// Exit code 0 with part of the prompt never read: the answer cannot be about the whole prompt.
Result<void> check_input(const platform::ProcessOutput& output) {
  // A non-zero exit is left to the caller's exit-code check, so that failure's output is reported
  // instead.
  if (output.input_error && output.exit_code == 0) return fail_errno(*output.input_error);
  return {};
}

Result<std::string> run_claude(const std::filesystem::path& folder, std::string_view prompt, const Wording& words) {
  auto child = command("claude");
  child.args = {"-p", "--output-format", "text", "--tools", "", "--no-session-persistence", "--strict-mcp-config",
                "--system-prompt", CLAUDE_SYSTEM_PROMPT};
  child.working_directory = folder;
  // The whole prompt is passed to run as the process's input.
  auto output = TRY(run(child, prompt));
  TRY(check_input(output));
  if (output.exit_code != 0) return fail(failed_run("claude-cli", output, words));
  return text::sanitize(output.out);
}

Result<std::string> run_codex(const std::filesystem::path& folder, std::string_view prompt, const Wording& words) {
  // The lock is held until the function returns, so no other run in this process or another can
  // remove or overwrite the answer file between this run's write and its read.
  FileLock lock(folder / CODEX_LOCK_FILE);
  auto answer_file = folder / CODEX_ANSWER_FILE;
  std::error_code ignored;
  // Removing the file first keeps a leftover from an earlier run from being taken as this run's
  // answer.
  std::filesystem::remove(answer_file, ignored);
  auto child = command("codex");
  child.args = {"exec",  "--skip-git-repo-check", "--ephemeral", "-s", "read-only", "--color", "never",
                "-o",    answer_file.string(),    "-"};
  child.working_directory = folder;
  auto output = TRY(run(child, prompt));
  TRY(check_input(output));
  if (output.exit_code != 0) return fail(failed_run("codex-cli", output, words));
  std::string answer;
  // The file's text is preferred. When the file is missing or not valid UTF-8, the sanitized
  // standard output is used instead.
  auto written = files::read(answer_file);
  if (written && text::is_valid(*written))
    answer = std::move(*written);
  else
    answer = text::sanitize(output.out);
  std::filesystem::remove(answer_file, ignored);
  return answer;
}

}  // namespace

// Replaces $NAME and ${NAME} with the variable's value. Unknown, unset or invalid references stay
// as written: with HOME=/h, "$HOME/x" gives "/h/x", while "${1x}" and "$1" stay unchanged.
std::string expand_env(std::string_view in) {
  std::string out;
  size_t at = 0;
  while (at < in.size()) {
    size_t dollar = in.find('$', at);
    if (dollar == std::string_view::npos) {
      out += in.substr(at);
      break;
    }
    out += in.substr(at, dollar - at);
    size_t name_start, name_end, reference_end;
    if (dollar + 1 < in.size() && in[dollar + 1] == '{') {
      size_t close = in.find('}', dollar + 2);
      if (close == std::string_view::npos) {  // unclosed: the rest stays as written
        out += in.substr(dollar);
        break;
      }
      name_start = dollar + 2;
      name_end = close;
      reference_end = close + 1;
    } else {
      name_start = dollar + 1;
      name_end = name_start;
      if (name_end < in.size() && is_name_start(in[name_end]))
        while (name_end < in.size() && is_name_char(in[name_end])) ++name_end;
      reference_end = name_end;
    }
    std::string_view name = in.substr(name_start, name_end - name_start);
    bool valid_name = !name.empty() && is_name_start(name.front());
    for (char c : name) valid_name = valid_name && is_name_char(c);
    std::optional<std::string> value = valid_name ? variable(name) : std::nullopt;
    if (value)
      out += *value;
    else
      out += in.substr(dollar, std::max<size_t>(reference_end - dollar, 1));
    // The max makes sure the scan always moves forward by at least one character.
    at = std::max(reference_end, dollar + 1);
  }
  return out;
}

std::string fresh_path() {
  std::vector<std::string> parts;
  // The order sets search priority: the machine PATH, then the user's, then the process's own,
  // then the home folders. An unset process PATH still adds an empty part between colons.
  if (auto machine = platform::machine_environment("PATH")) parts.push_back(expand_env(*machine));
  if (auto user = platform::user_environment("PATH")) parts.push_back(expand_env(*user));
  parts.push_back(variable("PATH").value_or(""));
  for (const char* folder : {"/.local/bin", "/.npm-global/bin", "/.claude/local", "/bin"})
    parts.push_back(home_folder(folder));
  std::string out;
  for (const auto& part : parts) {
    // Comparing addresses leaves only the first part without a leading colon, even when two parts
    // hold the same text.
    if (&part != &parts.front()) out += ':';
    out += part;
  }
  return out;
}

bool exists(std::string_view name) { return platform::find_program(name, fresh_path()).has_value(); }

Available available() {
  Available out;
  out.claude = exists("claude");
  out.codex = exists("codex");
  return out;
}

platform::Command command(std::string_view name) {
  platform::Command child;
  child.program = std::string(name);
  child.search_path = fresh_path();
  return child;
}

Result<platform::ProcessOutput> run(const platform::Command& child, std::string_view input) {
  // A bare program name that is not found yields a made-up exit code 127 and a not-found message
  // instead of an error. failed_run then reports it with the engine's failure text. The search
  // uses the command's path, or PATH when it has none.
  if (child.program.find('/') == std::string::npos &&
      !platform::find_program(child.program, child.search_path.value_or(variable("PATH").value_or("")))) {
    platform::ProcessOutput missing;
    missing.exit_code = 127;
    missing.err = child.program + ": command not found\n";
    return missing;
  }
  auto output = platform::run_process(child, input);
  // Only a failed run_process becomes an error here, with context added to it.
  if (!output) return fail(std::move(output.error()).context("เรียกโปรแกรมไม่ได้"));
  return output;
}

std::string tail(std::string_view output) {
  // Keeps the last 401 characters of the sanitized, trimmed text by stepping past the first
  // count-401 characters with text::next. A 500-character text loses its first 99 characters; a
  // 300-character text is kept whole.
  std::string decoded = text::sanitize(output);
  std::string_view trimmed = text::trim(decoded);
  size_t count = text::char_count(trimmed);
  size_t skip = count > 401 ? count - 401 : 0;
  size_t at = 0;
  for (size_t i = 0; i < skip; ++i) text::next(trimmed, at);
  return std::string(trimmed.substr(at));
}

Result<std::string> summarize(std::string_view engine, std::string_view system, std::string_view user, Purpose purpose) {
  const Wording& words = wording(purpose);
  std::string prompt;
  // The 7 is the length of the separator appended below.
  prompt.reserve(system.size() + user.size() + 7);
  prompt.append(system).append("\n\n---\n\n").append(user);

  std::string answer;
  std::string_view tool;
  if (engine == "claude-cli") {
    answer = TRY(run_claude(store::data_dir(), prompt, words));
    tool = "claude";
  } else if (engine == "codex-cli") {
    answer = TRY(run_codex(store::data_dir(), prompt, words));
    tool = "codex";
  } else {
    return fail(std::format("unknown engine {}", engine));
  }
  std::string_view trimmed = text::trim(answer);
  // An answer that is empty after trimming is a failure, and the message names the program that
  // was run.
  if (trimmed.empty()) return fail(std::vformat(words.empty_answer, std::make_format_args(tool)));
  return std::string(trimmed);
}

}  // namespace duvuzav::cli
