// The local AI engines against stand-in `claude` and `codex` scripts on a test search path. The
// stand-ins record their arguments, working folder and standard input, then do what the test says.
#include <format>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "cloud/cli.h"
#include "core/files.h"
#include "support/fakes.h"

namespace duvuzav::cli {
namespace {

// Both login messages are expected in full: whenever the tool's output is taken as a login
// problem, it replaces the tool's own text.
const std::string CLAUDE_LOGIN = "Claude Code ยังไม่ได้ login (หรือ login หมดอายุ) — เปิด terminal พิมพ์ claude แล้วสั่ง /login จากนั้นกดสรุปใหม่";
const std::string CODEX_LOGIN = "Codex ยังไม่ได้ login — เปิด terminal พิมพ์ codex login แล้วกดสรุปใหม่";
// Failures other than login problems carry an excerpt of the tool's output after a fixed prefix.
std::string claude_failed(std::string_view excerpt) { return std::format("Claude Code สรุปไม่สำเร็จ: {}", excerpt); }
std::string codex_failed(std::string_view excerpt) { return std::format("Codex สรุปไม่สำเร็จ: {}", excerpt); }
std::string empty_answer(std::string_view tool) { return std::format("ไม่ได้รับข้อความสรุปกลับมา — ลองเปิด terminal แล้วพิมพ์ {} เพื่อเช็กว่า login อยู่", tool); }

class CliEngines : public ::testing::Test {
 protected:
  // Each test starts with an emptied data folder, which is also the working folder the tools run
  // in.
  void SetUp() override {
    test::clear_data_dir();
    data = test::test_data_dir();
    std::filesystem::create_directories(bin);
  }

  // A stand-in tool: records what it was given, then runs `behaviour` (with "$STDIN" holding the
  // path of its recorded input).
  void install(const std::string& name, const std::string& behaviour) {
    // The script writes each argument on a line of its own, so an empty argument shows as an empty
    // line. It also records its working folder and exports the path for its input as $STDIN before
    // running `behaviour`.
    std::string script = std::format(
        "#!/bin/sh\n"
        "rec={0}/{1}\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$rec.argv\"\n"
        "pwd > \"$rec.cwd\"\n"
        "STDIN=\"$rec.stdin\"\n"
        "{2}\n",
        records.path().string(), name, behaviour);
    // Installing the same name again overwrites the earlier script, which the case loops rely on.
    ASSERT_TRUE(files::write(bin / name, script, 0755));
  }
  // Saves all of standard input first; scripts installed with plain `install` never read it.
  void install_reader(const std::string& name, const std::string& then) { install(name, "cat > \"$STDIN\"\n" + then); }

  std::string recorded(const std::string& name, const std::string& what) {
    return files::read(records / (name + "." + what)).value_or("<none>");
  }

  std::filesystem::path answer_file() const { return data / "codex-last-message.txt"; }

  test::TempDir home, records, bin_root;
  std::filesystem::path bin = bin_root / "bin";
  std::filesystem::path data;
  // The search path holds only the test folder and system folders, and HOME is an empty folder, so
  // no real claude or codex can be found.
  test::ScopedEnv path{"PATH", (bin_root / "bin").string() + ":/usr/bin:/bin"};
  test::ScopedEnv home_env{"HOME", home.path().string()};
  test::ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "config").string()};
};

TEST_F(CliEngines, ClaudeGetsItsArgumentsAndThePromptOnStandardInput) {
  // Surrounding blank lines and spaces are trimmed from the answer.
  install_reader("claude", "printf '\\n  the summary \\n\\n'");
  auto answer = summarize("claude-cli", "system text", "user ข้อความ\n");
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, "the summary");
  // The caller's system text goes on standard input ahead of the user text, joined by
  // "\n\n---\n\n". The argument list carries a fixed system prompt of its own, and "--tools" gets
  // an empty value.
  EXPECT_EQ(recorded("claude", "stdin"), "system text\n\n---\n\nuser ข้อความ\n");
  EXPECT_EQ(recorded("claude", "argv"),
            "-p\n--output-format\ntext\n--tools\n\n--no-session-persistence\n--strict-mcp-config\n--system-prompt\n"
            "You write meeting summaries. Follow the instructions in the user's message exactly and reply with the "
            "summary only.\n");
  EXPECT_EQ(recorded("claude", "cwd"), data.string() + "\n");
}

TEST_F(CliEngines, CodexAnswersThroughItsAnswerFile) {
  // "$9" is the ninth argument: exec, --skip-git-repo-check, --ephemeral, -s, read-only, --color,
  // never, -o, then the answer file path. The stdout noise is ignored once the file holds an
  // answer.
  install_reader("codex", "printf '  from the file\\n' > \"$9\"; echo progress noise");
  auto answer = summarize("codex-cli", "s", "u");
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, "from the file");
  EXPECT_EQ(recorded("codex", "stdin"), "s\n\n---\n\nu");
  EXPECT_EQ(recorded("codex", "argv"), std::format("exec\n--skip-git-repo-check\n--ephemeral\n-s\nread-only\n--color\n"
                                                   "never\n-o\n{}\n-\n",
                                                   answer_file().string()));
  EXPECT_EQ(recorded("codex", "cwd"), data.string() + "\n");
  // The answer file is removed after it is read.
  EXPECT_FALSE(std::filesystem::exists(answer_file()));
}

// A file left by an earlier run must not be read as this run's answer; with no file written,
// trimmed stdout is the answer.
TEST_F(CliEngines, CodexAnswerFileIsDeletedBeforeTheRun) {
  ASSERT_TRUE(files::write(answer_file(), "stale answer of an earlier run"));
  install_reader("codex", "echo '  fresh from stdout  '");
  EXPECT_EQ(summarize("codex-cli", "s", "u").value_or("<error>"), "fresh from stdout");
}

TEST_F(CliEngines, OutcomesOfRuns) {
  struct Case {
    const char* engine;
    std::string behaviour;
    Result<std::string> expected;
  };
  // 1000 z's plus "y" is 1001 characters; the excerpt keeps the last 401, that is substr(600)
  // followed by "y".
  std::string long_output(1000, 'z');
  // The cases cover several points: login words that do or do not count for each tool, stderr
  // coming before stdout in the excerpt, invalid bytes becoming U+FFFD, and a whitespace-only
  // answer file giving no answer even when stdout has text, while an answer file that is not UTF-8
  // falls back to stdout.
  const Case cases[] = {
      {"claude-cli", "echo 'Invalid API key · Please run /login' >&2; exit 1", fail(CLAUDE_LOGIN)},
      {"claude-cli", "echo 'AUTHENTICATION_ERROR'; exit 1", fail(CLAUDE_LOGIN)},
      {"claude-cli", "echo 'type /LOGIN to continue'; exit 1", fail(claude_failed("type /LOGIN to continue"))},
      {"claude-cli", "printf ' out-part'; printf 'err-part ' >&2; exit 2", fail(claude_failed("err-part  out-part"))},
      {"claude-cli", "printf '%s' " + long_output + "y; exit 1", fail(claude_failed(long_output.substr(600) + "y"))},
      {"claude-cli", "printf ' \\n\\t '", fail(empty_answer("claude"))},
      {"claude-cli", "printf 'bad \\377 byte'", std::string("bad \xEF\xBF\xBD byte")},
      {"codex-cli", "echo 'You are not logged in.' >&2; exit 1", fail(codex_failed("You are not logged in."))},
      {"codex-cli", "echo 'HTTP 401 UnAuthorized'; exit 1", fail(CODEX_LOGIN)},
      {"codex-cli", "echo 'run codex LOGIN first'; exit 1", fail(CODEX_LOGIN)},
      {"codex-cli", "printf ' \\n ' > \"$9\"; echo 'stdout is not used'", fail(empty_answer("codex"))},
      {"codex-cli", "printf 'not \\377 utf-8' > \"$9\"; echo ' stdout answer '", std::string("stdout answer")},
      {"codex-cli", "exit 0", fail(empty_answer("codex"))},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.engine + std::string(": ") + one.behaviour);
    std::string tool = std::string(one.engine) == "claude-cli" ? "claude" : "codex";
    install_reader(tool, one.behaviour);
    auto answer = summarize(one.engine, "s", "u");
    // Successes are compared by value and failures by their whole chain.
    if (one.expected) {
      ASSERT_TRUE(answer) << answer.error().full();
      EXPECT_EQ(*answer, *one.expected);
    } else {
      ASSERT_FALSE(answer) << *answer;
      EXPECT_EQ(answer.error().chain, one.expected.error().chain);
    }
  }
}

// With Purpose::question, the same kinds of failure are worded for a question instead of a
// summary.
TEST_F(CliEngines, AQuestionsFailureIsWordedAsAQuestions) {
  struct Case {
    const char* engine;
    const char* behaviour;
    std::string expected;
  };
  const Case cases[] = {
      {"claude-cli", "echo 'Please run /login' >&2; exit 1",
       "Claude Code ยังไม่ได้ login (หรือ login หมดอายุ) — เปิด terminal พิมพ์ claude แล้วสั่ง /login จากนั้นถามใหม่"},
      {"claude-cli", "echo 'overloaded'; exit 1", "Claude Code ตอบไม่สำเร็จ: overloaded"},
      {"claude-cli", "echo", "ไม่ได้รับคำตอบกลับมา — ลองเปิด terminal แล้วพิมพ์ claude เพื่อเช็กว่า login อยู่"},
      {"codex-cli", "echo 'unauthorized'; exit 1", "Codex ยังไม่ได้ login — เปิด terminal พิมพ์ codex login แล้วถามใหม่"},
      {"codex-cli", "echo 'rate limited' >&2; exit 1", "Codex ตอบไม่สำเร็จ: rate limited"},
      {"codex-cli", "exit 0", "ไม่ได้รับคำตอบกลับมา — ลองเปิด terminal แล้วพิมพ์ codex เพื่อเช็กว่า login อยู่"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string(one.engine) + ": " + one.behaviour);
    install_reader(std::string(one.engine) == "claude-cli" ? "claude" : "codex", one.behaviour);
    auto answer = summarize(one.engine, "s", "u", Purpose::question);
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error().full(), one.expected);
  }
}

// With no script installed, the shell's "command not found" text becomes the failure excerpt.
TEST_F(CliEngines, MissingOrBrokenTool) {
  auto claude = summarize("claude-cli", "s", "u");
  ASSERT_FALSE(claude);
  EXPECT_EQ(claude.error().full(), claude_failed("claude: command not found"));
  auto codex = summarize("codex-cli", "s", "u");
  ASSERT_FALSE(codex);
  EXPECT_EQ(codex.error().full(), codex_failed("codex: command not found"));

  // Found, but the system cannot start it.
  ASSERT_TRUE(files::write(bin / "claude", "neither a script nor a program", 0755));
  auto broken = summarize("claude-cli", "s", "u");
  ASSERT_FALSE(broken);
  // An executable file without a shebang or binary header fails with ENOEXEC and is not retried
  // through a shell; the chain is the start-failure message followed by that errno.
  EXPECT_EQ(broken.error().chain, (std::vector<std::string>{"เรียกโปรแกรมไม่ได้", Error::from_errno(ENOEXEC).full()}));
}

// Engine names must match exactly, including case; an unknown one fails before any tool starts, as
// the missing argv record shows.
TEST_F(CliEngines, UnknownEnginesStartNothing) {
  install_reader("claude", "echo answer");
  for (const char* engine : {"Claude-cli", "claude", "cloud", ""}) {
    auto answer = summarize(engine, "s", "u");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().full(), std::format("unknown engine {}", engine));
  }
  EXPECT_EQ(recorded("claude", "argv"), "<none>");
}

TEST_F(CliEngines, ToolThatStopsReadingEarly) {
  // One MiB is more than a pipe buffer holds, so writing the prompt to a tool that does not read
  // it breaks the pipe.
  std::string big(1 << 20, 'x');
  // A failing tool that never read its input: its own words count, not the broken pipe.
  install("claude", "echo 'Please run /login' >&2; exit 1");
  // A tool that failed on its own gets its own message, not EPIPE.
  EXPECT_EQ(summarize("claude-cli", "s", big).error().full(), CLAUDE_LOGIN);
  // Success without having read the whole prompt is no answer to it.
  install("claude", "head -c 5 > /dev/null; echo partial answer");
  auto partial = summarize("claude-cli", "s", big);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().full(), Error::from_errno(EPIPE).full());
}

// The tool fills stdout and stderr with one MiB each before reading its input, so the engine must
// drain both while it writes, or both sides would block.
TEST_F(CliEngines, ToolThatPrintsBeforeReadingDoesNotHang) {
  install("codex",
          "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2;"
          "cat > \"$STDIN\"; wc -c < \"$STDIN\" > \"$9\"");
  std::string user(1 << 20, 'u');
  auto answer = summarize("codex-cli", "s", user);
  ASSERT_TRUE(answer) << answer.error().full();
  // The byte count of the input is 1048576 plus 8 for "s\n\n---\n\n": 1 + 2 + 3 + 2.
  EXPECT_EQ(*answer, std::to_string(user.size() + 8));
}

TEST_F(CliEngines, ConcurrentCodexRunsEachGetTheirOwnAnswer) {
  // Run A writes its answer at once and ends late; run B, started while A runs, would delete A's
  // file before A reads it if the two shared the answer file unguarded.
  install_reader("codex",
                 "case \"$(tail -n 1 \"$STDIN\")\" in\n"
                 "  A) printf 'answer A' > \"$9\"; sleep 0.6 ;;\n"
                 "  B) sleep 0.2; printf 'answer B' > \"$9\" ;;\n"
                 "esac");
  // std::launch::async forces real threads, and the 100 ms gap makes B start while A is running.
  auto first = std::async(std::launch::async, [] { return summarize("codex-cli", "s", "A"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = std::async(std::launch::async, [] { return summarize("codex-cli", "s", "B"); });
  EXPECT_EQ(first.get().value_or("<error>"), "answer A");
  EXPECT_EQ(second.get().value_or("<error>"), "answer B");
}

TEST_F(CliEngines, Detection) {
  EXPECT_EQ(json::compact(OrderedJson(available())), R"({"claude":false,"codex":false})");
  install("codex", "exit 0");
  // A file without the executable bit does not count as found.
  ASSERT_TRUE(files::write(bin / "claude", "not executable", 0644));
  EXPECT_EQ(json::compact(OrderedJson(available())), R"({"claude":false,"codex":true})");
  EXPECT_EQ(detect_line(available()), "claude cli: false · codex cli: true\n");
  // Found in a per-user tool folder without being on PATH.
  std::filesystem::create_directories(home / ".local/bin");
  ASSERT_TRUE(files::write(home / ".local/bin/claude", "#!/bin/sh\n", 0755));
  EXPECT_TRUE(exists("claude"));
  // Joining "../bin/codex" to the PATH folder would reach the installed codex, yet it is not
  // found, so a name with a path part is not looked up in the folders.
  EXPECT_FALSE(exists("../bin/codex"));
}

TEST(CliTail, KeepsTheLast401Characters) {
  std::string letters;
  for (int i = 0; i < 1000; ++i) letters += static_cast<char>('a' + i % 26);
  // 1000 letters minus 599 leaves 401.
  EXPECT_EQ(tail(letters), letters.substr(599));
  // Whitespace at either end is trimmed before counting.
  EXPECT_EQ(tail("  \n" + letters.substr(0, 401) + "\t\n"), letters.substr(0, 401));
  std::string thai;
  for (int i = 0; i < 500; ++i) thai += "ก";
  // Characters are counted, not bytes: each "ก" is three bytes, so skipping 99 of 500 characters
  // is 297 bytes.
  EXPECT_EQ(tail(thai), thai.substr(99 * 3));
  // The invalid byte becomes U+FFFD and counts as one character, so all 401 are kept.
  EXPECT_EQ(tail("\xFF" + letters.substr(0, 400)), "\xEF\xBF\xBD" + letters.substr(0, 400));
}

TEST(CliPath, ExpandsReferencesFromTheProcessEnvironment) {
  test::ScopedEnv set("DUVUZAV_SET", "/set/value");
  test::ScopedEnv unset("DUVUZAV_UNSET", std::nullopt);
  test::ScopedEnv recursive("DUVUZAV_RECURSIVE", "$DUVUZAV_SET");
  // Only $NAME and ${NAME} of set variables are replaced, once and without re-expanding the
  // result; unset names, malformed forms, %NAME% and a trailing $ stay as written.
  const std::pair<std::string, std::string> cases[] = {
      {"$DUVUZAV_SET/bin:${DUVUZAV_SET}x", "/set/value/bin:/set/valuex"},
      {"$DUVUZAV_UNSET:${DUVUZAV_UNSET}", "$DUVUZAV_UNSET:${DUVUZAV_UNSET}"},
      {"a$:$$:${}:$1:${DUVUZAV_SET", "a$:$$:${}:$1:${DUVUZAV_SET"},
      {"$DUVUZAV_RECURSIVE", "$DUVUZAV_SET"},
      {"100%:%DUVUZAV_SET%", "100%:%DUVUZAV_SET%"},
      {"tail$", "tail$"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(expand_env(in), out) << in;
}

// The result ends with the environment.d PATH value, with $HOME expanded, then the process PATH,
// then four folders under HOME.
TEST(CliPath, FreshPathJoinsUserFilesProcessPathAndToolFolders) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().string());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  std::filesystem::create_directories(home / "config/environment.d");
  ASSERT_TRUE(files::write(home / "config/environment.d/50-tools.conf", "PATH=$HOME/tools:${DUVUZAV_NONE}\n"));
  std::string folders = std::format("{0}/.local/bin:{0}/.npm-global/bin:{0}/.claude/local:{0}/bin", home.path().string());
  {
    test::ScopedEnv path("PATH", "/usr/bin:/bin");
    std::string fresh = fresh_path();
    EXPECT_TRUE(fresh.ends_with(home.path().string() + "/tools:${DUVUZAV_NONE}:/usr/bin:/bin:" + folders)) << fresh;
  }
  {
    test::ScopedEnv path("PATH", std::nullopt);
    // With PATH unset, its place is an empty entry, giving "::".
    EXPECT_TRUE(fresh_path().ends_with("${DUVUZAV_NONE}::" + folders)) << fresh_path();
  }
  {
    test::ScopedEnv no_home("HOME", std::nullopt);
    // Without HOME, the tool folders are rooted at "/".
    EXPECT_TRUE(fresh_path().ends_with(":/.local/bin:/.npm-global/bin:/.claude/local:/bin")) << fresh_path();
  }
}

}  // namespace
}  // namespace duvuzav::cli
