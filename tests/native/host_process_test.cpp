// The host as a browser runs it: the real executable in host mode, spoken to through its pipes, with
// this test process's data folder (DUVUZAV_DATA) so both sides see the same files.
#include <gtest/gtest.h>

#include <csignal>
#include <format>

#include "cloud/session.h"
#include "core/files.h"
#include "core/text.h"
#include "native/frame.h"
#include "native/heartbeat.h"
#include "native/host_process.h"
#include "native/messages.h"
#include "store/meetings.h"
#include "store/settings.h"
#include "support/fake_cloud.h"
#include "support/fakes.h"

namespace duvuzav::native {
namespace {

using namespace std::chrono_literals;

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clear_data_dir();
    std::filesystem::create_directories(bin);
  }

  std::string errors() const { return files::read(scratch / "stderr").value_or("<none>"); }
  void use_engine(const std::string& engine) {
    store::Settings settings;
    settings.summaryEngine = engine;
    ASSERT_TRUE(store::save_settings(settings));
  }
  void install(const std::string& name, const std::string& script) {
    // Tools are shell scripts with a shebang line, written with mode 0755 so the host can run
    // them.
    ASSERT_TRUE(files::write(bin / name, "#!/bin/sh\n" + script, 0755));
  }

  test::TempDir scratch;
  std::filesystem::path bin = scratch / "bin";
  test::ScopedEnv data{"DUVUZAV_DATA", test::test_data_dir().string()};
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  test::ScopedEnv home{"HOME", scratch.path().string()};
  test::ScopedEnv config{"XDG_CONFIG_HOME", (scratch / "config").string()};
};

TEST_F(Host, PingAnswersAndEchoesTheId) {
  test::HostProcess host(scratch / "stderr");
  ASSERT_TRUE(host.started());
  host.request({{"type", "ping"}, {"id", 7}});
  auto bytes = host.read_reply();
  ASSERT_TRUE(bytes);
  // The comparison is byte for byte, so it also fixes the key order and the lack of spaces.
  EXPECT_EQ(*bytes,
            R"({"cli":{"claude":false,"codex":false},"engine":"cloud","id":7,"ok":true,"version":"0.2.5"})");
  host.close_input();
  // Closing the input ends the host's loop and its output; exit code 0 and empty standard error
  // show a quiet shutdown.
  EXPECT_TRUE(host.output_ends(5s));
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(errors(), "");
}

TEST_F(Host, SaveWritesTheMeetingAndKeepsWhatTheDesktopAdded) {
  ASSERT_TRUE(store::save_meeting({{"id", "ext-1"}, {"summary", "desktop summary"}, {"tags", {"a"}}}));
  test::HostProcess host(scratch / "stderr");
  Json meeting = {{"id", "ext-1"}, {"title", "Browser call"}, {"tags", nullptr}, {"source", "web"},
                  {"entries", {{{"id", "l1"}, {"speaker", "ฉัน"}, {"t", 0}, {"text", "สวัสดี"}}}}};
  host.request({{"type", "save"}, {"meeting", meeting}, {"id", "s"}});
  EXPECT_EQ(host.reply(), Json({{"id", "s"}, {"ok", true}}));
  auto stored = files::read(test::test_data_dir() / "meetings" / "ext-1.json");
  ASSERT_TRUE(stored);
  // The stored result is the incoming meeting with three changes: the summary kept from the
  // desktop copy, source set to extension, and the title copied into extensionTitle. The desktop's
  // tags give way to the incoming null.
  Json expected = meeting;
  expected["summary"] = "desktop summary";
  expected["source"] = "extension";
  expected["extensionTitle"] = "Browser call";
  EXPECT_EQ(Json::parse(*stored), expected);
}

TEST_F(Host, SummarizeThroughAStandInClaude) {
  use_engine("claude-cli");
  install("claude", "cat > " + (scratch / "stdin").string() + "\nprintf '  สรุปการประชุม \\n'\n");
  test::HostProcess host(scratch / "stderr");
  host.request({{"type", "summarize"}, {"system", "be brief"}, {"user", "transcript"}});
  auto bytes = host.read_reply();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Json::parse(*bytes), Json({{"ok", true}, {"text", "สรุปการประชุม"}, {"model", CLAUDE_LABEL}}));
  // The system and user prompts are joined by a blank line, a --- line and another blank line.
  EXPECT_EQ(files::read(scratch / "stdin").value_or(""), "be brief\n\n---\n\ntranscript");
  // The length field of the frame counted bytes: the Thai text is three bytes a character.
  EXPECT_GT(bytes->size(), text::char_count(*bytes));
}

TEST_F(Host, SummarizeThroughTheCloudSendsTheUserPromptAlone) {
  test::FakeCloud service;
  // The session is stored before the host starts, so the host finds it in the shared data folder.
  ASSERT_TRUE(cloud::store_session(service.issue_session("user@example.com", 4102444800000)));
  use_engine("cloud");
  test::HostProcess host(scratch / "stderr");
  std::string prompt = "Summarize.\n<transcript>\nhello\n</transcript>";
  host.request({{"type", "summarize"}, {"system", "ignored by the cloud"}, {"user", prompt}});
  Json reply = host.reply();
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["model"], "fake-model");
  EXPECT_TRUE(reply["text"].get<std::string>().starts_with("# Summary\n")) << reply;
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path(), "/summarize");
  EXPECT_EQ(Json::parse(requests[0].body)["transcript"], prompt);
  // Only the user prompt goes out, as transcript; the system prompt appears nowhere in the body.
  EXPECT_EQ(requests[0].body.find("ignored by the cloud"), std::string::npos);
}

TEST_F(Host, HeartbeatMakesTheExtensionCountAsRecordingFor20Seconds) {
  EXPECT_FALSE(extension_recording());
  test::HostProcess host(scratch / "stderr");
  host.request({{"type", "heartbeat"}});
  EXPECT_EQ(host.reply(), Json({{"ok", true}}));
  EXPECT_TRUE(extension_recording());
  auto written = files::read(heartbeat_path());
  ASSERT_TRUE(written);
  uint64_t at = Json::parse(*written)["at"].get<uint64_t>();
  // The heartbeat file holds exactly one key, the stamp in milliseconds, as the 20 000 ms window
  // below shows.
  EXPECT_EQ(*written, std::format(R"({{"at":{}}})", at));
  // A heartbeat counts for 20 000 ms after its stamp, the end excluded; a stamp 5 000 ms ahead
  // also counts, but one 60 000 ms ahead does not.
  EXPECT_TRUE(extension_recording(at + 19'999));
  EXPECT_FALSE(extension_recording(at + 20'000));
  EXPECT_TRUE(extension_recording(at - 5'000));    // a stamp a little ahead of the clock
  EXPECT_FALSE(extension_recording(at - 60'000));  // too far ahead to be a recent heartbeat
}

TEST_F(Host, ErrorsAreAnsweredAndTheLoopGoesOn) {
  test::HostProcess host(scratch / "stderr");
  // Two requests in one write, answered in order.
  std::string both = encode_frame(R"({"type":"Ping","id":null})") + encode_frame(R"([1,2])");
  host.send(both);
  EXPECT_EQ(host.read_reply(), R"({"error":"unknown message type \"Ping\"","id":null,"ok":false})");
  EXPECT_EQ(host.read_reply(), R"({"error":"unknown message type \"\"","ok":false})");
  host.request({{"type", "ping"}});
  EXPECT_EQ(host.reply()["ok"], true);
  host.close_input();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(errors(), "");
}

TEST_F(Host, BrokenInputEndsTheHostQuietly) {
  // These are the four bytes of n as held in memory, used to build frame headers by hand.
  auto length = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
  struct Case {
    const char* what;
    std::string bytes;
    bool keep_input_open;  // the host must end without waiting for more
  } cases[] = {
      {"a length over the limit", length(MAX_MESSAGE + 1) + "{}", true},
      {"a length of 0", length(0), true},
      {"bad JSON", encode_frame(R"({"type":"ping")"), true},
      {"a byte-order mark", encode_frame("\xEF\xBB\xBF{}"), true},
      {"a number out of range", encode_frame(R"({"type":"ping","n":1e400})"), true},
      {"two bytes of a length", std::string("\x05\x00", 2), false},
      {"half a message", length(40) + R"({"type":)", false},
  };
  // Each case starts its own host, which truncates the shared stderr file on start.
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    test::HostProcess host(scratch / "stderr");
    host.send(one.bytes);
    if (!one.keep_input_open) host.close_input();
    // For every case the host must write nothing, close its output, exit 0 and leave standard
    // error empty.
    EXPECT_TRUE(host.output_ends(10s)) << "no reply expected";
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(errors(), "");
  }
}

TEST_F(Host, ARequestOfExactlyTheLimitIsHandled) {
  std::string head = R"({"type":"ping","id":"big","pad":")";
  // The padding fills the message to exactly MAX_MESSAGE bytes: the head, the x's, then 2 bytes
  // for the closing quote and brace.
  std::string message = head + std::string(MAX_MESSAGE - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(message.size(), MAX_MESSAGE);
  test::HostProcess host(scratch / "stderr");
  host.send(encode_frame(message));
  Json reply = host.reply();
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["id"], "big");
}

TEST_F(Host, AClosedOutputEndsTheHostWithoutASignal) {
  test::HostProcess host(scratch / "stderr");
  // With the read end closed, the host's reply write fails; the host must cope with that and still
  // exit with 0.
  host.close_output();
  host.request({{"type", "ping"}});
  EXPECT_EQ(host.wait(), 0);  // 141 would be death by SIGPIPE
  EXPECT_EQ(errors(), "");
}

TEST_F(Host, ChildrenDoNotInheritTheBrowsersPipes) {
  // A stand-in tool leaves a process behind; had it inherited the host's output, the browser would
  // not see the output end when the host does.
  use_engine("claude-cli");
  // The script records the pid of its background sleep, whose standard streams are redirected, so
  // the test can end it afterwards.
  install("claude", "cat >/dev/null\nsleep 30 </dev/null >/dev/null 2>&1 &\necho $! > " +
                        (scratch / "left").string() + "\necho answer\n");
  test::HostProcess host(scratch / "stderr");
  host.request({{"type", "summarize"}, {"user", "u"}});
  EXPECT_EQ(host.reply()["text"], "answer");
  host.close_input();
  // The output must end soon after the input closes, though the sleep left by the tool is still
  // running.
  EXPECT_TRUE(host.output_ends(10s));
  EXPECT_EQ(host.wait(), 0);
  // The sleep is killed here so it does not outlive the test.
  if (auto left = files::read(scratch / "left")) ::kill(std::stoi(*left), SIGKILL);
}

}  // namespace
}  // namespace duvuzav::native
