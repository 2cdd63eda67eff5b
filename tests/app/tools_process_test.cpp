// The developer tools as a user runs them: the real executable in a child process, its exit code, its
// output, and the crash.log beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

#include "app/single_instance.h"
#include "core/files.h"
#include "platform/process.h"
#include "speech/speech_tools_data.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

// The executable linked into a folder of its own beside the built one, so that its crash.log is this
// test's alone.
struct Executable {
  // Makes a fresh folder beside the built binary through mkdtemp, which overwrites the six X's
  // inside `pattern` itself, so `pattern` names the created folder afterwards. Each test then has
  // its own folder and its own crash.log.
  Executable() {
    std::filesystem::path built = DUVUZAV_EXECUTABLE;
    std::string pattern = (built.parent_path() / "tool-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    path = folder / "duvuzav";
    std::error_code error;
    // The error_code overload keeps a failed hard link from throwing, so the binary is copied
    // instead; copy_file throws if that fails as well.
    std::filesystem::create_hard_link(built, path, error);
    if (error) std::filesystem::copy_file(built, path);
  }
  // The error_code overload keeps the destructor from throwing; the linked binary and any
  // crash.log go with the folder.
  ~Executable() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // The child gets an empty standard input. If it cannot be started, the failure is recorded and a
  // default ProcessOutput is returned, so the caller's own checks fail on its default fields
  // instead of reading an empty result.
  platform::ProcessOutput run(std::vector<std::string> args) const {
    auto output = platform::run_process({path.string(), std::move(args), std::nullopt, std::nullopt}, "");
    EXPECT_TRUE(output) << output.error().full();
    return output.value_or(platform::ProcessOutput{});
  }
  // An absent file reads as "", so an empty result means no crash record was written.
  std::string crash_log() const { return files::read(folder / "crash.log").value_or(""); }
  void clear_crash_log() const { std::filesystem::remove(folder / "crash.log"); }

  std::filesystem::path folder, path;
};

// Members initialise in declaration order: `data` needs `temp`, and `data_env` needs `data`. Each
// test gets a fresh binary folder, temp folder and environment.
struct ToolsProcess : testing::Test {
  Executable exe;
  test::TempDir temp;
  std::filesystem::path data = temp / "data";
  test::ScopedEnv data_env{"DUVUZAV_DATA", data.string()};
  // The speech library's OpenMP threads otherwise spin while they wait, and a few decoding test
  // processes side by side then slow each other down a hundredfold.
  test::ScopedEnv omp_wait{"OMP_WAIT_POLICY", "PASSIVE"};
};

// A usage failure must exit with 101, print nothing on stdout, give its message on stderr, and
// leave exactly one well-formed crash record.
TEST_F(ToolsProcess, UsageFailuresEndWith101AndACrashRecordBesideTheExecutable) {
  struct Case {
    std::vector<std::string> args;
    bool with_data;
    std::string message;
  } cases[] = {
      {{"--transcribe"}, true, "usage: --transcribe <file.wav> [model-id] [lang]"},
      {{"--transcribe-full"}, true, "usage: --transcribe-full <file.wav> [model-id] [lang]"},
      {{"--transcribe", "a.wav"}, false, "set DUVUZAV_DATA"},
      {{"--transcribe", "a.wav", "Small"}, true, "unknown model Small"},
      {{"--bench", "model.bin", "list.tsv"}, false, "usage: --bench <model.bin> <list.tsv> <out.tsv>"},
      {{"--lang"}, false, "set DUVUZAV_DATA"},
      {{"--lang"}, true, "usage: --lang <model-id> <wav>..."},
      {{"--lang", "nope"}, true, "unknown model nope"},
      {{"--lang", "small"}, true, "load model: "},
      {{"--upload", "a.wav"}, false, "usage: --upload <file.wav> <th|en>  (DUVUZAV_DATA = data dir with the models)"},
      {{"--upload", "missing.wav"}, true, "read wav: No such file or directory (os error 2)"},
      {{"--refine"}, true, "usage: --refine <meeting-id>"},
      {{"--refine", "m1"}, false, "set DUVUZAV_DATA"},
  };
  // `with_data` decides whether DUVUZAV_DATA is set, which separates the "set DUVUZAV_DATA" cases
  // from the per-flag checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    // The regex below must match the whole log, so a record left by the previous case would make
    // this case fail.
    exe.clear_crash_log();
    // This inner ScopedEnv overrides the fixture's value for this case only; nullopt removes the
    // variable.
    test::ScopedEnv env("DUVUZAV_DATA", c.with_data ? std::optional(data.string()) : std::nullopt);
    auto output = exe.run(c.args);
    EXPECT_EQ(output.exit_code, 101);
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find(c.message), std::string::npos) << output.err;
    // One record: "[<ms>] v0.2.5 thread 'main': <report>\n<backtrace>\n\n", the report ending in the
    // message.
    std::string log = exe.crash_log();
    std::smatch record;
    // The timestamp must be a number without a leading zero, and the location must end in
    // ":line:column:". Group 1 is the first report line and group 2 is the backtrace, which must
    // not end in a newline and is followed by one blank line.
    ASSERT_TRUE(std::regex_match(log, record,
                                 std::regex(R"(\[[1-9][0-9]*\] v0\.2\.5 thread 'main': panicked at [^\n]+:[0-9]+:[0-9]+:\n)"
                                            R"(([^\n]*)\n([\s\S]*[^\n])\n\n)")))
        << log;
    // The message need only start the report, since a case such as "load model: " carries its
    // cause after it.
    EXPECT_TRUE(record[1].str().starts_with(c.message)) << record[1];
    EXPECT_FALSE(record[2].str().empty());  // the backtrace
  }
}

// A failure inside a tool, unlike a usage failure, exits with 1, prints "error: " and the full
// chain, and writes no crash record.
TEST_F(ToolsProcess, ToolFailuresPrintTheWholeChainAndExit1) {
  auto missing = exe.run({"--transcribe", (temp / "missing.wav").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: No such file or directory (os error 2)\n");

  // A meeting with its tracks but no model: the load failure with its cause.
  ASSERT_TRUE(files::create_directories(data / "audio"));
  ASSERT_TRUE(files::create_directories(data / "meetings"));
  // 16000 zero samples give each of the meeting's two tracks one second of silence, enough for
  // refining to reach the model load.
  ASSERT_TRUE(transcribe::write_wav(data / "audio" / "m1-mic.wav", std::vector<float>(16000, 0.0f)));
  ASSERT_TRUE(transcribe::write_wav(data / "audio" / "m1-others.wav", std::vector<float>(16000, 0.0f)));
  ASSERT_TRUE(files::write(data / "meetings" / "m1.json", R"({"id":"m1","entries":[]})"));
  auto refine = exe.run({"--refine", "m1"});
  EXPECT_EQ(refine.exit_code, 1);
  // The model path appears twice: once in the message and once again in parentheses as the cause.
  EXPECT_TRUE(refine.err.ends_with("error: โหลดโมเดล Whisper ไม่ได้: " +
                                   (data / "models" / "ggml-typhoon-whisper-turbo-q5_0.bin").string() +
                                   ": No such file or directory (" + (data / "models" / "ggml-typhoon-whisper-turbo-q5_0.bin").string() + ")\n"))
      << refine.err;
  EXPECT_EQ(exe.crash_log(), "");

  // An unknown meeting is no error: the tool reports that nothing was refined, with the time taken
  // to one decimal.
  auto no_meeting = exe.run({"--refine", "m2"});
  EXPECT_EQ(no_meeting.exit_code, 0);
  EXPECT_TRUE(std::regex_match(no_meeting.out, std::regex("refined: false in [0-9]+\\.[0-9]s\n"))) << no_meeting.out;
}

TEST_F(ToolsProcess, OtherArgumentsStartTheDesktopApplication) {
  // This test holds the instance claim, so each start is a second instance: it signals and ends at once.
  ASSERT_TRUE(files::create_directories(temp / "runtime", 0700));
  // The child inherits this variable, so it looks in the same instance folder that
  // `claim_instance()` uses here.
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", (temp / "runtime").string());
  auto running = app::claim_instance();
  ASSERT_TRUE(running && !running->inert());
  // With O_NONBLOCK, accept returns -1 when no second start connected, instead of hanging the
  // test.
  ASSERT_EQ(::fcntl(running->fd(), F_SETFL, O_NONBLOCK), 0);
  // Flags differing in case, a flag with a trailing space, and an unknown flag are all not tool
  // flags, so each run starts the desktop path.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--TRANSCRIBE"}, {"--transcribe "}, {"--background"}}) {
    auto output = exe.run(args);
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    // `run` has returned by now, so the second start's connection is already queued if it was made
    // at all.
    int signal = ::accept4(running->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(signal, 0) << "no signal from the second start";
    if (signal >= 0) ::close(signal);
  }
  EXPECT_EQ(exe.crash_log(), "");
}

TEST_F(ToolsProcess, UploadPrintsOneLinePerThirtySecondPiece) {
  MODELS_OR_SKIP(tiny, vad);
  test::install_models(tiny, vad, data / "models", {"typhoon-turbo-q5_0", "large-v3-turbo-q5_0"});
  // 65 s: the English sample, then silence.
  std::vector<float> samples = test::fixture_samples(tiny.parent_path() / test::english_sample);
  // Padding with zeros to 65 × 16000 = 1,040,000 samples gives pieces at 0, 30 and 60 s; the last
  // is 5 s of silence.
  samples.resize(65 * 16000, 0.0f);
  auto wav = temp / "long.wav";
  ASSERT_TRUE(transcribe::write_wav(wav, samples));

  auto output = exe.run({"--upload", wav.string(), "en"});
  EXPECT_EQ(output.exit_code, 0) << output.err;
  std::smatch lines;
  // Offsets are right-aligned to three places, and each line carries its decoding time to one
  // decimal. Only the last line may have empty text.
  ASSERT_TRUE(std::regex_match(output.out, lines,
                               std::regex(R"(\[  0s\] \([0-9]+\.[0-9]s\) ([^\n]+)\n)"
                                          R"(\[ 30s\] \([0-9]+\.[0-9]s\) ([^\n]+)\n)"
                                          R"(\[ 60s\] \([0-9]+\.[0-9]s\) ([^\n]*)\n)")))
      << output.out;
  // The check ignores case, so it does not depend on how the model capitalises the word.
  EXPECT_NE(test::lower(lines[1].str()).find("rule"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[3], "");  // the last piece is silence
}

}  // namespace
}  // namespace duvuzav
