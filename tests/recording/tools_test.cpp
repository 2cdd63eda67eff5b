#include "recording/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/crash.h"
#include "platform/audio.h"
#include "recording/services.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

TEST(GameCheckTool, PrintsOneLinePerCheckAndPausesBetween) {
  struct Case {
    std::vector<std::string> args;
    int count;
  } cases[] = {{{}, 10}, {{"x"}, 10}, {{"-3"}, 10}, {{"3"}, 3}, {{"+2"}, 2}, {{"0"}, 0}};
  for (const auto& c : cases) {
    int checks = 0, pauses = 0;
    std::vector<std::string> args = {"duvuzav", "--game-check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::internal::CaptureStdout();
    game_check_tool(
        args,
        [&]() -> std::optional<std::string> {
          // Odd-numbered checks find nothing and print "-", even ones find "game", so three checks
          // print "game: -", "game: game", "game: -".
          return ++checks % 2 ? std::nullopt : std::optional<std::string>("game");
        },
        [&] { ++pauses; });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(checks, c.count);
    // Pauses match checks one for one, so a pause also follows the last check.
    EXPECT_EQ(pauses, c.count);
    std::string expected;
    for (int i = 1; i <= c.count; ++i) expected += i % 2 ? "game: -\n" : "game: game\n";
    EXPECT_EQ(out, expected);
  }
}

TEST(CaptureToolDeathTest, BadArgumentsAreUsageFailures) {
  test::TempDir dir;
  for (auto args : std::vector<std::vector<std::string>>{{}, {"5"}, {"-5", "out"}, {"", "out"}, {"+", "out"},
                                                         {"5s", "out"}, {"99999999999999999999", "out"}}) {
    // Each case runs in a child process, so the crash log path is set inside it; the last case
    // overflows any 64-bit count.
    EXPECT_EXIT(
        {
          crash::set_log_path((dir / "crash.log").string());
          args.insert(args.begin(), {"duvuzav", "--capture"});
          capture_tool(args);
        },
        testing::ExitedWithCode(101), "usage: --capture <secs> <out-prefix>");
  }
  std::ifstream log(dir / "crash.log");
  std::string records((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Only the children wrote to the log, and each record ends with the usage line after a line
  // ending in a colon.
  EXPECT_THAT(records, testing::HasSubstr(":\nusage: --capture <secs> <out-prefix>\n"));
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Copies the four bytes in host byte order; callers first make sure the file holds at least 44
  // bytes.
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

TEST(CaptureTool, WritesTheSpeakerTrackAndASilentMicTrackOfEqualLength) {
  if (!platform::system_audio_host()->default_output()) SKIP_WITHOUT_SERVICE("no PulseAudio server");
  test::TempDir dir;
  std::string prefix = (dir / "out").string();
  // The capture's length, less what the sound server takes to start delivering: an idle null sink
  // starts late, and later still on a busy machine, so a capture that got nothing is tried longer.
  std::string out, others, mic;
  uint32_t data_size = 0;
  unsigned seconds_asked = 0;
  for (unsigned secs : {2u, 5u, 10u}) {
    seconds_asked = secs;
    testing::internal::CaptureStdout();
    capture_tool({"duvuzav", "--capture", std::format("+{}", secs), prefix});
    out = testing::internal::GetCapturedStdout();
    others = read_bytes(prefix + "-others.wav");
    mic = read_bytes(prefix + "-mic.wav");
    ASSERT_GE(others.size(), 44u);
    // Offset 40 is the data chunk's size field in a 44-byte WAV header.
    data_size = u32_at(others, 40);
    if (data_size > 0) break;
  }
  ASSERT_EQ(mic.size(), others.size());
  EXPECT_EQ(data_size + 44, others.size());
  EXPECT_GT(data_size / 2, 0u);
  // Never more than asked, however late the stop comes.
  EXPECT_LE(data_size / 2, seconds_asked * 16000u);
  std::string header;
  header += "RIFF";
  header += std::string(4, '\0');
  header += std::string("WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3E\0\0\0\x7D\0\0\x02\0\x10\0data", 32);
  // The RIFF size field is copied from the file, so this comparison leaves it out; the next check
  // requires 36 + data_size.
  std::memcpy(header.data() + 4, others.data() + 4, 4);
  EXPECT_EQ(others.substr(0, 40), header);
  EXPECT_EQ(u32_at(others, 4), 36 + data_size);
  EXPECT_EQ(mic.substr(0, 44), others.substr(0, 44));
  EXPECT_EQ(mic.substr(44), std::string(data_size, '\0'));

  // For example, a data_size of 64000 gives 32000 samples, printed as "2.0 s".
  double seconds = data_size / 2 / 16000.0;
  EXPECT_EQ(out, std::format("wrote {}-others.wav ({:.1f} s)\nwrote {}-mic.wav ({:.1f} s)\n", prefix, seconds, prefix,
                             seconds));
}

}  // namespace
}  // namespace duvuzav
