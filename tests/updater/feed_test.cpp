/*
 * Tests the update feed in pieces: parse reads a version triple from text, read_feed reads feed
 * JSON strictly as to its own members, and check_feed turns a feed into an UpdateInfo for this
 * platform. The UpdateFeedFetch fixture then runs update_check against a loopback server with two
 * addresses, the one from DUVUZAV_UPDATE_FEED and the overridden built-in one. It checks the order
 * of tries, the silent fallback and the error when both fail.
 */
#include <gtest/gtest.h>

#include <format>
#include <limits>

#include "support/fakes.h"
#include "support/http_server.h"
#include "updater/feed.h"

namespace duvuzav::updater {
namespace {

using test::HttpServer;
using test::RecordedRequest;
using test::Reply;

// Builds a well-formed feed with notes "fixes" and one entry for the given platform; the version
// is inserted as is, so it may be one that parse rejects.
std::string feed_json(std::string_view version, std::string_view platform = "linux-x86_64") {
  return std::format(R"({{"version":"{}","notes":"fixes","pub_date":"2025-01-02T03:04:05Z",)"
                     R"("platforms":{{"{}":{{"url":"http://127.0.0.1:1/setup.run","signature":"c2ln"}}}}}})",
                     version, platform);
}

TEST(UpdateVersion, ReadsTriplesAndRefusesEverythingElse) {
  constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
  // As the cases show, surrounding blanks and any number of lowercase v are skipped, and missing
  // parts count as zero. A part ends at the first character that is not a digit. After a dot a
  // digit must follow unless three parts were already read, so "1.2.3." reads but "1.2." does not.
  // Each part must fit in uint64_t.
  struct Case {
    std::string text;
    std::optional<Version> expected;
  } cases[] = {
      {"0.2.5", Version{0, 2, 5}},
      {"v0.2.5", Version{0, 2, 5}},
      {"  v0.2.5\n", Version{0, 2, 5}},
      {"vv1.2", Version{1, 2, 0}},
      {"1", Version{1, 0, 0}},
      {"1.2-rc1.3", Version{1, 2, 0}},
      {"1.2.3+build.5", Version{1, 2, 3}},
      {"1.2.3.x", Version{1, 2, 3}},
      {"1.2.3.", Version{1, 2, 3}},
      {"1-2.3", Version{1, 0, 0}},
      {"01.002.0003", Version{1, 2, 3}},
      {"18446744073709551615.0.0", Version{MAX, 0, 0}},
      {"0.2.10", Version{0, 2, 10}},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"x1.2", std::nullopt},
      {"v 1.2", std::nullopt},
      {"1. 2", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"1.2.x", std::nullopt},
      {"-1.2", std::nullopt},
      {"+1.2", std::nullopt},
      {"1.18446744073709551616", std::nullopt},
      {"١.٢.٣", std::nullopt},  // digits, but not ASCII ones
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(UpdateFeedReader, IsStrictAboutItsOwnMembersOnly) {
  // Known members (version, notes, pub_date, platforms, and url and signature in each entry) are
  // refused when repeated or of the wrong type. Unknown members are ignored even when repeated,
  // and every platform entry is checked, not only this platform's.
  struct Case {
    const char* what;
    std::string body;
    bool readable;
  } cases[] = {
      {"minimal", R"({"version":"1","platforms":{}})", true},
      {"extra members and null optionals", R"({"version":"1","notes":null,"pub_date":null,"x":[1,{"y":2}],"platforms":{}})", true},
      {"an unknown member twice", R"({"version":"1","x":1,"x":2,"platforms":{}})", true},
      {"white space around the value", " \n" + feed_json("1") + "\n ", true},
      {"version twice", R"({"version":"1","version":"2","platforms":{}})", false},
      {"platforms twice", R"({"version":"1","platforms":{},"platforms":{}})", false},
      {"url twice in an entry", R"({"version":"1","platforms":{"a":{"url":"u","url":"v","signature":"s"}}})", false},
      {"version missing", R"({"platforms":{}})", false},
      {"platforms missing", R"({"version":"1"})", false},
      {"version a number", R"({"version":1,"platforms":{}})", false},
      {"notes a number", R"({"version":"1","notes":5,"platforms":{}})", false},
      {"pub_date an object", R"({"version":"1","pub_date":{},"platforms":{}})", false},
      {"platforms an array", R"({"version":"1","platforms":[]})", false},
      {"an entry of another platform without signature",
       R"({"version":"1","platforms":{"linux-x86_64":{"url":"u","signature":"s"},"other":{"url":"u"}}})", false},
      {"an entry that is no object", R"({"version":"1","platforms":{"a":"u"}})", false},
      {"a signature of the wrong type", R"({"version":"1","platforms":{"a":{"url":"u","signature":1}}})", false},
      {"not an object", R"(["version"])", false},
      {"trailing garbage", feed_json("1") + "x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + feed_json("1"), false},
      {"invalid UTF-8 in a text", R"({"version":"1\xff","platforms":{}})", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_feed(c.body).has_value(), c.readable) << c.what;

  // A platform key given twice keeps the later entry.
  auto feed = read_feed(
      R"({"version":"1","platforms":{"linux-x86_64":{"url":"first","signature":"s"},"linux-x86_64":{"url":"second","signature":"t"}}})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->platforms.at("linux-x86_64").url, "second");
}

TEST(UpdateCheck, AvailableOnlyForANewerVersionWithThisPlatform) {
  // The parsed version is compared with the current 0.2.5: "0.2.5-hotfix" reads as 0.2.5 and so is
  // not newer, and "latest" does not read at all. A newer version without a linux-x86_64 entry is
  // still unavailable.
  struct Case {
    std::string version;
    std::string platform;
    bool available;
  } cases[] = {
      {"v0.2.6", "linux-x86_64", true},  {"0.2.10", "linux-x86_64", true},  {"1.0.0", "linux-x86_64", true},
      {"0.2.5", "linux-x86_64", false},  {"0.2.5-hotfix", "linux-x86_64", false},
      {"0.2.4", "linux-x86_64", false},  {"latest", "linux-x86_64", false},
      {"0.3.0", "windows-x86_64", false},
  };
  for (const auto& c : cases) {
    auto info = check_feed(read_feed(feed_json(c.version, c.platform)).value());
    EXPECT_EQ(info.available, c.available) << c.version << " " << c.platform;
    EXPECT_EQ(info.version, c.version);  // unchanged, "v" and suffix included
    EXPECT_EQ(info.notes, "fixes");
    EXPECT_EQ(info.date, "2025-01-02T03:04:05Z");
  }

  // Appends the notes member after platforms, so only the notes text varies between calls.
  auto notes_of = [](std::string notes_json) {
    return check_feed(read_feed(R"({"version":"1","platforms":{},"notes":)" + notes_json + "}").value()).notes;
  };
  // Notes made only of white space, here including U+3000, count as absent; notes with content
  // keep their blanks untouched.
  EXPECT_EQ(notes_of(R"(" \n\t\u3000")"), std::nullopt);
  EXPECT_EQ(notes_of(R"(" new things\n")"), " new things\n");
  EXPECT_EQ(notes_of("null"), std::nullopt);

  auto info = check_feed(read_feed(R"({"version":"0.9","platforms":{}})").value());
  // The compact JSON keeps the order available, current, version, notes, date, and writes absent
  // notes and date as null.
  EXPECT_EQ(json::compact(info.to_json()),
            R"({"available":false,"current":"0.2.5","version":"0.9","notes":null,"date":null})");
}

// Two feed addresses on the loopback server: "/given" (DUVUZAV_UPDATE_FEED) and "/builtin".
class UpdateFeedFetch : public ::testing::Test {
 protected:
  // Each test reaches the built-in feed at /builtin; TearDown removes the override so later tests
  // are not affected.
  void SetUp() override { override_builtin_feed(server.url() + "/builtin"); }
  void TearDown() override { override_builtin_feed(std::nullopt); }

  // Runs the check with stderr captured.
  Result<UpdateInfo> check_capturing(std::string& stderr_text) {
    ::testing::internal::CaptureStderr();
    auto result = update_check();
    stderr_text = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // Declared before server, so it is constructed before and destroyed after the server whose
  // handler calls it. Tests replace it to choose how /given answers.
  std::function<Reply(const RecordedRequest&)> given_reply = [](const RecordedRequest&) { return Reply{}; };
  HttpServer server{[this](const RecordedRequest& request) {
    if (request.path() == "/given") return given_reply(request);
    return Reply::json(200, feed_json("v0.2.6"));
  }};
};

TEST_F(UpdateFeedFetch, FirstAddressFailingFallsBackToTheBuiltInFeedSilently) {
  HttpServer closed;
  std::string closed_url = closed.url() + "/gone";
  // Each case makes the given address fail in a different way: an HTTP error, a body that is no
  // feed, or a connection that is cut, refused or never made. Every time, the check must succeed
  // from the built-in feed and print nothing.
  struct Case {
    const char* what;
    std::function<std::string()> address;
    Reply reply;
  } cases[] = {
      {"404", [&] { return server.url() + "/given"; }, Reply::json(404, feed_json("9.9.9"))},
      {"500", [&] { return server.url() + "/given"; }, Reply::json(500, "{}")},
      {"not a feed", [&] { return server.url() + "/given"; }, Reply::json(200, "<html>hello</html>")},
      {"feed without platforms", [&] { return server.url() + "/given"; }, Reply::json(200, R"({"version":"9.9.9"})")},
      {"cut off mid-body", [&] { return server.url() + "/given"; },
       [] {
         Reply reply = Reply::json(200, feed_json("9.9.9"));
         // The reply is cut short partway through the body.
         reply.close_after = 10;
         return reply;
       }()},
      {"not a URL", [] { return std::string("not a url"); }, Reply{}},
      {"unreachable", [] { return std::string("http://127.0.0.1:1/latest.json"); }, Reply{}},
  };
  for (const auto& c : cases) {
    given_reply = [&](const RecordedRequest&) { return c.reply; };
    server.clear_requests();
    test::ScopedEnv feed("DUVUZAV_UPDATE_FEED", c.address());
    std::string err;
    auto info = check_capturing(err);
    ASSERT_TRUE(info) << c.what << ": " << info.error().full();
    EXPECT_EQ(info->version, "v0.2.6") << c.what;
    EXPECT_TRUE(info->available) << c.what;
    EXPECT_EQ(err, "") << c.what;
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The built-in address was asked last, so the fallback came after the given address failed or
    // was never reached.
    EXPECT_EQ(requests.back().target, "/builtin") << c.what;
  }
}

TEST_F(UpdateFeedFetch, GivenAddressWinsAndRequestsCarryOnlyTheUserAgent) {
  given_reply = [](const RecordedRequest&) { return Reply::json(200, feed_json("0.2.4")); };
  test::ScopedEnv feed("DUVUZAV_UPDATE_FEED", server.url() + "/given");
  auto info = update_check();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "0.2.4");
  // An older feed is still a successful check, just unavailable, and it ends the search after
  // exactly one request.
  EXPECT_FALSE(info->available);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("user-agent"), "Duvuzav-Desktop/0.2.5");
  EXPECT_FALSE(requests[0].has_header("content-type"));
  EXPECT_FALSE(requests[0].has_header("authorization"));
}

TEST_F(UpdateFeedFetch, EmptyVariableTriesOnlyTheBuiltInFeed) {
  // An empty variable counts as no address, so feeds() lists only the built-in one.
  test::ScopedEnv feed("DUVUZAV_UPDATE_FEED", "");
  ASSERT_TRUE(update_check());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/builtin");
  EXPECT_EQ(feeds(), std::vector<std::string>{server.url() + "/builtin"});
}

TEST_F(UpdateFeedFetch, EveryAddressFailingLogsTheLastFailureAndRejectsWithTheThaiText) {
  test::ScopedEnv feed("DUVUZAV_UPDATE_FEED", server.url() + "/given");
  given_reply = [](const RecordedRequest&) { return Reply::json(404, ""); };
  // Replaces the whole handler: /given answers 404 and the built-in feed answers 503.
  server.set_handler([&](const RecordedRequest& request) {
    return request.path() == "/given" ? Reply::json(404, "") : Reply::json(503, "{}");
  });
  std::string err;
  auto info = check_capturing(err);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().full(), "เช็กอัปเดตไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่");
  std::string builtin = server.url() + "/builtin";
  // Only the last failure, the built-in address's 503, is logged; the caller gets only the Thai
  // message.
  EXPECT_EQ(err, std::format("[update] feed: Some({}: HTTP status 503 Service Unavailable for url ({}))\n", builtin,
                             builtin));
  EXPECT_EQ(server.requests().size(), 2u);  // one request per address, no retry
}

}  // namespace
}  // namespace duvuzav::updater
