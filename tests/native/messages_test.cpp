// The extension's requests handled in this process, the frame reader on memory, and the heartbeat.
#include <gtest/gtest.h>

#include <cstring>

#include "cloud/session.h"
#include "core/files.h"
#include "core/text.h"
#include "native/frame.h"
#include "native/heartbeat.h"
#include "native/host.h"
#include "native/messages.h"
#include "store/meetings.h"
#include "store/settings.h"
#include "support/fake_cloud.h"
#include "support/fakes.h"

namespace duvuzav::native {
namespace {

// Each test starts with an emptied data folder and its own scratch home and config folders. A
// `bin` folder is placed first on PATH, so the fake tools written by `install` are found before
// any system copies.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clear_data_dir();
    // `scratch` and `bin` are already set by the member initializers at this point; only the
    // folder itself has to be made, after the data folder is cleared.
    std::filesystem::create_directories(bin);
  }
  // Saves default settings with only the engine changed, so anything saved earlier is overwritten.
  void use_engine(const std::string& engine) {
    store::Settings settings;
    settings.summaryEngine = engine;
    ASSERT_TRUE(store::save_settings(settings));
  }
  // Writes an executable shell script (mode 0755) that reads and discards its stdin, then prints
  // `answer`. This stands in for the claude or codex tool found on PATH.
  void install(const std::string& name, const std::string& answer) {
    ASSERT_TRUE(files::write(bin / name, "#!/bin/sh\ncat >/dev/null\necho '" + answer + "'\n", 0755));
  }
  // Every request goes through the same `state`, so anything the host keeps between messages
  // carries over from one `send` to the next within a test.
  Result<Json> send(const Json& request) { return handle(state, request); }
  // Turns success into the fixed text "<ok>", so one EXPECT_EQ can check both a success and an
  // exact error message.
  static std::string error_of(const Result<Json>& reply) { return reply ? "<ok>" : reply.error().full(); }

  HostState state;
  test::TempDir scratch;
  // Members are built in declaration order: `scratch` has to come before `bin`, and `bin` before
  // `path`, which reads it.
  std::filesystem::path bin = scratch / "bin";
  // /usr/bin and /bin stay on PATH so the scripts can still run sh and cat.
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  test::ScopedEnv home{"HOME", scratch.path().string()};
  test::ScopedEnv config{"XDG_CONFIG_HOME", (scratch / "config").string()};
};

TEST_F(Messages, UnknownTypesAreQuoted) {
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {{{"type", "Ping"}}, R"(unknown message type "Ping")"},
      {{{"type", "ping "}}, R"(unknown message type "ping ")"},
      {{{"type", 5}}, R"(unknown message type "")"},
      {Json::object(), R"(unknown message type "")"},
      {Json::array({"ping"}), R"(unknown message type "")"},
      {"ping", R"(unknown message type "")"},
      {{{"type", std::string("a\"b\\c\t\r\n\0\x01\x7f ก", 15)}},
       R"(unknown message type "a\"b\\c\t\r\n\0\u{1}\u{7f} ก")"},
  };
  for (const auto& one : cases) EXPECT_EQ(error_of(send(one.request)), one.error) << one.request;
}

// The id is copied back as given, whatever its JSON type. Reply members come out in key order
// (error, id, ok). Without an id in the request, the reply has no id member at all.
TEST_F(Messages, RepliesCarryTheRequestIdOfAnyType) {
  for (Json id : {Json(nullptr), Json(3), Json(-1.5), Json("x"), Json::array({1}), Json::object()}) {
    EXPECT_EQ(reply_text(state, {{"type", "heartbeat"}, {"id", id}}), R"({"id":)" + json::compact(id) + R"(,"ok":true})");
    EXPECT_EQ(reply_text(state, {{"type", "nope"}, {"id", id}}),
              R"({"error":"unknown message type \"nope\"","id":)" + json::compact(id) + R"(,"ok":false})");
  }
  EXPECT_EQ(reply_text(state, {{"type", "heartbeat"}}), R"({"ok":true})");
}

// After the merge, the stored copy's summaryModel, summaries, folder, tags, starred, highlights,
// orgAt and qa survive. The stored notes do not, and the incoming title is also recorded as
// extensionTitle.
TEST_F(Messages, SaveMergesTheDesktopsMembers) {
  Json stored = {{"id", "m1"},        {"summary", "old summary"}, {"summaryModel", "m"}, {"summaries", {1}},
                 {"folder", "work"},  {"tags", {"t"}},            {"starred", true},     {"highlights", {2}},
                 {"orgAt", 5},        {"qa", {3}},                {"title", "old"},      {"notes", "kept?"}};
  ASSERT_TRUE(store::save_meeting(stored));
  ASSERT_EQ(error_of(send({{"type", "save"}, {"meeting", {{"id", "m1"}, {"title", "new"}, {"summary", nullptr}}}})),
            "<ok>");
  Json expected = stored;
  expected.erase("notes");  // not a merged member
  expected["title"] = "new";
  expected["extensionTitle"] = "new";
  expected["summary"] = nullptr;  // present in the incoming meeting: it wins, null included
  expected["source"] = "extension";
  EXPECT_EQ(store::get_meeting("m1").value(), expected);

  // Never stored: saved as sent, with the source replaced.
  ASSERT_EQ(error_of(send({{"type", "save"}, {"meeting", {{"id", "m2"}, {"source", "import"}}}})), "<ok>");
  EXPECT_EQ(store::get_meeting("m2").value(), Json({{"id", "m2"}, {"source", "extension"}}));

  // A stored copy that is not an object: nothing merged.
  ASSERT_TRUE(files::write(test::test_data_dir() / "meetings" / "m3.json", R"(["summary"])"));
  ASSERT_EQ(error_of(send({{"type", "save"}, {"meeting", {{"id", "m3"}}}})), "<ok>");
  EXPECT_EQ(store::get_meeting("m3").value(), Json({{"id", "m3"}, {"source", "extension"}}));
}

// The extension's host saves the recording the extension is making, line by line. Its copy is the
// newest, also after the desktop ended the meeting (a start-up that took it for a recording of its
// own cut off by a crash): its later lines and its own stop are kept.
TEST_F(Messages, SaveOfARecordingTheDesktopEndedKeepsItsNewLines) {
  // Builds `count` transcript entries with ids "0".."count-1" and t = n*1000, so a longer save is
  // a superset of a shorter one.
  auto lines = [](int count) {
    Json out = Json::array();
    for (int n = 0; n < count; ++n)
      out.push_back({{"id", std::to_string(n)}, {"speaker", "ฉัน"}, {"text", "line"}, {"t", n * 1000}});
    return out;
  };
  auto save = [&](const char* status, int count) {
    ASSERT_EQ(error_of(send({{"type", "save"},
                             {"meeting", {{"id", "ext1"}, {"status", status}, {"entries", lines(count)}}}})),
              "<ok>");
  };
  save("live", 1);
  // Acts as the desktop ending the meeting between two saves from the extension.
  ASSERT_TRUE(store::patch_meeting("ext1", {{"status", "ended"}}));
  // The incoming "live" status overrides the stored "ended", and all three entries are kept.
  save("live", 3);
  Json now = *store::get_meeting("ext1").value();
  EXPECT_EQ(now["status"], "live");
  EXPECT_EQ(now["entries"], lines(3));
  // The extension's own stop lands the same way, with its fourth line.
  save("ended", 4);
  now = *store::get_meeting("ext1").value();
  EXPECT_EQ(now["status"], "ended");
  EXPECT_EQ(now["entries"], lines(4));
}

// The extension sends its whole copy at every save, with the title it gave the meeting. A title given
// in the desktop meanwhile (the person renamed the meeting while the extension records) stays; the
// extension's own title changes land while nobody renamed it.
TEST_F(Messages, SaveKeepsATitleGivenInTheDesktop) {
  auto save = [&](const char* title, int lines) {
    Json entries = Json::array();
    for (int n = 0; n < lines; ++n)
      entries.push_back({{"id", std::to_string(n)}, {"speaker", "ฉัน"}, {"text", "line"}, {"t", n * 1000}});
    ASSERT_EQ(error_of(send({{"type", "save"},
                             {"meeting", {{"id", "ext2"}, {"title", title}, {"status", "live"}, {"entries", entries}}}})),
              "<ok>");
  };
  auto stored = [] { return *store::get_meeting("ext2").value(); };
  auto title = [&] { return stored()["title"].get<std::string>(); };
  // Neither save has a desktop rename in between, so each incoming title replaces the stored one.
  save("Meet abc-defg-hij", 1);
  save("Weekly budget", 2);
  EXPECT_EQ(title(), "Weekly budget");

  // The person renames it in the desktop, as the pages save: the stored copy with a new title.
  Json renamed = stored();
  renamed["title"] = "งบประมาณไตรมาสสาม";
  ASSERT_TRUE(store::save_meeting(renamed));
  // The incoming entries are still taken (3) while the desktop title stays.
  save("Weekly budget", 3);
  EXPECT_EQ(title(), "งบประมาณไตรมาสสาม");
  EXPECT_EQ(stored()["entries"].size(), 3u);
  // Even a title from the extension that differs from its previous one does not replace the
  // desktop title.
  save("Weekly budget review", 4);
  EXPECT_EQ(title(), "งบประมาณไตรมาสสาม");
  EXPECT_EQ(stored()["entries"].size(), 4u);
}

// A missing meeting gives its own message. A null meeting, or an id that is absent or not a
// string, gives "meeting has no id". An empty id, or one that could name a path, gives "bad
// meeting id".
TEST_F(Messages, SaveRefusals) {
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {{{"type", "save"}}, "missing meeting"},
      {{{"type", "save"}, {"meeting", nullptr}}, "meeting has no id"},
      {{{"type", "save"}, {"meeting", {{"title", "x"}}}}, "meeting has no id"},
      {{{"type", "save"}, {"meeting", {{"id", 4}}}}, "meeting has no id"},
      {{{"type", "save"}, {"meeting", {{"id", "../x"}}}}, "bad meeting id"},
      {{{"type", "save"}, {"meeting", {{"id", ""}}}}, "bad meeting id"},
  };
  for (const auto& one : cases) EXPECT_EQ(error_of(send(one.request)), one.error) << one.request;
  // A stored file that cannot be read as JSON: the store's error, and nothing is saved over it.
  auto broken = test::test_data_dir() / "meetings" / "m4.json";
  ASSERT_TRUE(files::write(broken, "{not json"));
  EXPECT_NE(error_of(send({{"type", "save"}, {"meeting", {{"id", "m4"}}}})), "<ok>");
  // The unreadable file is left byte for byte as it was.
  EXPECT_EQ(files::read(broken).value_or(""), "{not json");
}

// "local" prefers codex when both tools exist, and the empty engine falls back to claude. "Cloud"
// in capitals is not the cloud engine: with no tools it gives NO_ENGINE, not SIGNED_OUT. For
// "cloud", being signed out is reported before a missing prompt.
TEST_F(Messages, SummarizePicksTheEngine) {
  struct Case {
    const char* engine;
    bool claude, codex;
    Json request;
    std::string outcome;  // the model label, or the error
  } cases[] = {
      {"local", true, true, {{"user", "u"}}, std::string(CODEX_LABEL)},
      {"", true, false, {{"user", "u"}}, std::string(CLAUDE_LABEL)},
      {"Cloud", false, false, {{"user", "u"}}, std::string(NO_ENGINE)},
      {"local", true, true, Json::object(), "missing prompt"},
      {"local", false, false, Json::object(), std::string(NO_ENGINE)},  // the engine is chosen first
      {"claude-cli", true, true, {{"user", "u"}}, std::string(CLAUDE_LABEL)},
      {"codex-cli", true, true, {{"user", 5}}, "missing prompt"},
      {"cloud", true, true, Json::object(), std::string(SIGNED_OUT)},
      {"cloud", true, true, {{"user", "u"}}, std::string(SIGNED_OUT)},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string("engine ") + one.engine + " " + one.request.dump());
    // The tool folder is rebuilt for each case so scripts from the previous case cannot be found.
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    if (one.claude) install("claude", "from claude");
    if (one.codex) install("codex", "from codex");
    use_engine(one.engine);
    Json request = one.request;
    request["type"] = "summarize";
    auto reply = send(request);
    if (reply)
      EXPECT_EQ((*reply)["model"], one.outcome);
    else
      EXPECT_EQ(reply.error().full(), one.outcome);
  }
}

// With claude-cli chosen but only codex on PATH, the request fails with a message naming Claude
// Code instead of using codex.
TEST_F(Messages, ASetToolThatIsMissingFailsWithoutFallingBack) {
  install("codex", "from codex");
  use_engine("claude-cli");
  auto reply = send({{"type", "summarize"}, {"user", "u"}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().full().find("Claude Code"), std::string::npos) << reply.error().full();
}

TEST_F(Messages, CloudQuestionsAndServiceErrors) {
  test::FakeCloud service;
  // The fake service issues a session that is then stored as the signed-in session. The cloud
  // engine needs it; without one, requests give SIGNED_OUT, as in the case list above.
  ASSERT_TRUE(cloud::store_session(service.issue_session("user@example.com", 4102444800000)));
  use_engine("cloud");
  std::string question = "<transcript>\nx\n</transcript>\n\nQuestion: who?";
  // A prompt holding a transcript and a "Question:" line is sent to /ask, not /summarize.
  auto reply = send({{"type", "summarize"}, {"user", question}});
  ASSERT_TRUE(reply) << reply.error().full();
  EXPECT_EQ(*reply, Json({{"ok", true}, {"text", "Answer: who?"}, {"model", "fake-model"}}));
  EXPECT_EQ(service.requests().back().path(), "/ask");

  // The service's 500 reply is turned into an error whose text is the body's "error" member.
  service.answer("POST /summarize", test::Reply::json(500, R"({"error":"busy"})"));
  EXPECT_EQ(error_of(send({{"type", "summarize"}, {"user", "plain"}})), "busy");
  EXPECT_EQ(error_of(send({{"type", "summarize"}})), "missing prompt");
}

// Unknown extra members are ignored. The reply reports the saved engine and, for each tool,
// whether it was found on PATH.
TEST_F(Messages, PingReportsSettingsAndTools) {
  install("codex", "x");
  use_engine("codex-cli");
  EXPECT_EQ(send({{"type", "ping"}, {"extra", 1}}).value(),
            Json({{"ok", true},
                  {"version", "0.2.5"},
                  {"engine", "codex-cli"},
                  {"cli", {{"claude", false}, {"codex", true}}}}));
}

TEST_F(Messages, LiveChunkSamples) {
  // The bytes are read as little-endian signed 16-bit samples divided by 32768. For example, 00 80
  // is -32768, giving -1.0, and ff 7f is 32767. The trailing 07 has no partner byte.
  auto samples = chunk_samples(std::string("\x00\x80\xff\x7f\x01\x00\x07", 7));
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, (std::vector<float>{-1.0f, 32767 / 32768.0f, 1 / 32768.0f}));  // the odd byte is dropped
  // One byte over the limit is a dropped odd byte, so the chunk still fits. Two bytes over make
  // one sample too many and the chunk is refused.
  EXPECT_EQ(chunk_samples(std::string(2 * MAX_CHUNK_SAMPLES + 1, '\0')).value().size(), MAX_CHUNK_SAMPLES);
  EXPECT_EQ(chunk_samples(std::string(2 * MAX_CHUNK_SAMPLES + 2, '\0')).error().full(), "audio chunk too long");
}

TEST_F(Messages, PromptTailAndLivePrompt) {
  std::string hundred;
  // Twenty Thai characters followed by 80 'a's. The tail keeps the last 80 characters, not bytes,
  // so only the 'a's remain.
  for (int i = 0; i < 100; ++i) hundred += i < 20 ? "ก" : "a";
  EXPECT_EQ(prompt_tail(hundred), std::string(80, 'a'));
  EXPECT_EQ(prompt_tail("สั้น"), "สั้น");
  std::string thai;
  for (int i = 0; i < 81; ++i) thai += "ข";
  EXPECT_EQ(text::char_count(prompt_tail(thai)), 80u);
  // Vocabulary and tail are joined with one space, and the result is trimmed; an empty vocabulary
  // leaves just the trimmed tail.
  EXPECT_EQ(live_prompt("Duvuzav, Kubernetes", "last words "), "Duvuzav, Kubernetes last words");
  EXPECT_EQ(live_prompt("", "  tail"), "tail");
  EXPECT_EQ(live_prompt("", ""), "");
}

// The extension counts as recording while `now - at` is under 20000 ms, or while `at` is less than
// 20000 ms in the future. Non-integer, negative, out-of-range (above 18446744073709551615),
// malformed or missing values all count as not recording.
TEST(Heartbeat, FreshnessOfTheFile) {
  test::clear_data_dir();
  const uint64_t now = 1'700'000'000'000;
  EXPECT_FALSE(extension_recording(now));  // no file
  struct Case {
    std::string content;
    uint64_t now;
    bool recording;
  } cases[] = {
      {R"({"at":1700000000000})", now + 19'999, true},
      {R"({"at":1700000000000})", now + 20'000, false},
      {R"({"at":1700000000000})", now - 5'000, true},    // a little in the future
      {R"({"at":1700000000000})", now - 20'000, false},  // too far ahead to be a recent heartbeat
      {R"({"at":18446744073709551615})", now, false},
      {R"({"at":1700000000000,"other":1})", now, true},
      {R"({"at":"1700000000000"})", now, false},
      {R"({"at":1700000000000.5})", now, false},
      {R"({"at":-1})", now, false},
      {R"({"at":18446744073709551616})", now, false},
      {R"({"at":1700000000000)", now, false},
      {R"([1700000000000])", now, false},
      {R"({})", now, false},
      {"", now, false},
  };
  for (const auto& one : cases) {
    ASSERT_TRUE(files::write(heartbeat_path(), one.content));
    EXPECT_EQ(extension_recording(one.now), one.recording) << one.content << " at " << one.now;
  }
  ASSERT_TRUE(write_heartbeat(now));
  // The heartbeat is written as compact JSON holding only the time.
  EXPECT_EQ(files::read(heartbeat_path()).value(), R"({"at":1700000000000})");
}

// Bytes served from memory in pieces of at most `piece`, with a count of the reads.
struct MemorySource {
  std::string bytes;
  // The largest number of bytes handed out per read; 3 forces the length field and the body to
  // arrive over several reads.
  size_t piece = 3;
  // How many bytes have been handed out so far; tests check it to see how far a reader got.
  size_t at = 0;
  int reads = 0;
  // When set, the end of the bytes gives -1 with errno EIO instead of 0, the end-of-input signal.
  bool fail_at_end = false;
  // The callback captures `this`, so the source must outlive it. Readers made one after another
  // share `at`, so each read_frame call continues where the last one stopped.
  ReadSome reader() {
    return [this](char* buffer, size_t size) -> ptrdiff_t {
      ++reads;
      if (at == bytes.size()) {
        if (!fail_at_end) return 0;
        errno = EIO;
        return -1;
      }
      size_t count = std::min({size, piece, bytes.size() - at});
      std::memcpy(buffer, bytes.data() + at, count);
      at += count;
      return static_cast<ptrdiff_t>(count);
    };
  }
};

// Copies the four bytes of `n` as they lie in memory, which is the little-endian length prefix on
// a little-endian machine.
std::string length_field(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

TEST(Frames, Reading) {
  MemorySource two{encode_frame("{\"a\":1}") + encode_frame("")};
  EXPECT_EQ(read_frame(two.reader()).value(), "{\"a\":1}");
  EXPECT_EQ(read_frame(two.reader()).value(), "");
  // A clean end of input after the last frame gives nullopt, not an error.
  EXPECT_EQ(read_frame(two.reader()).value(), std::nullopt);

  // An oversized length is refused right after its four bytes, before any of the message is read.
  MemorySource too_large{length_field(MAX_MESSAGE + 1) + "more"};
  EXPECT_EQ(read_frame(too_large.reader()).error().full(), "message too large");
  EXPECT_EQ(too_large.at, 4u);  // nothing of the message was read

  // A length of exactly MAX_MESSAGE is accepted. The body then ends after 3 of its bytes, which is
  // read as the end of input: 4 + 3 gives `at` 7.
  MemorySource exact{length_field(MAX_MESSAGE) + "abc"};  // the limit itself is allowed; the input ends
  EXPECT_EQ(read_frame(exact.reader()).value(), std::nullopt);
  EXPECT_EQ(exact.at, 7u);

  MemorySource cut_length{std::string("\x02\x00", 2)};
  EXPECT_EQ(read_frame(cut_length.reader()).value(), std::nullopt);

  // Two bytes of the length, then a failing read: the OS error becomes the error text.
  MemorySource failing{std::string("\x02\x00", 2), 3, 0, 0, true};
  EXPECT_EQ(read_frame(failing.reader()).error().full(), "Input/output error (os error 5)");

  // The UTF-8 character is 3 bytes long, so the prefix is 3 in little-endian order.
  EXPECT_EQ(encode_frame("ก"), std::string("\x03\x00\x00\x00", 4) + "ก");
}

// The first frame is answered with its id, and the padded second frame still parses and gets an
// unknown-type error. The unparseable "{" gets no reply, and the heartbeat after it is not
// answered either, so serving stops there.
TEST(Frames, ServeAnswersUntilTheInputStops) {
  test::clear_data_dir();
  MemorySource input{encode_frame(R"({"type":"heartbeat","id":1})") + encode_frame(R"( {"type":"x"} )") +
                     encode_frame("{") + encode_frame(R"({"type":"heartbeat"})")};
  std::string output;
  HostState state;
  serve(state, input.reader(), [&](std::string_view bytes) {
    output.append(bytes);
    return true;
  });
  EXPECT_EQ(output, encode_frame(R"({"id":1,"ok":true})") +
                        encode_frame(R"({"error":"unknown message type \"x\"","ok":false})"));

  // A failed write ends the loop before the next request is read.
  MemorySource again{encode_frame(R"({"type":"heartbeat"})") + encode_frame(R"({"type":"heartbeat"})")};
  int writes = 0;
  // The write callback counts and reports failure (the comma expression yields false), so only the
  // first reply is attempted.
  serve(state, again.reader(), [&](std::string_view) { return ++writes, false; });
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace duvuzav::native
