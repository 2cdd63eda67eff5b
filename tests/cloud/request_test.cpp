/*
 * Checks the cloud request layer against the fixture's fake service: what goes on the wire, how
 * answers are read, and how refusals and failures come back. Each test scripts replies with
 * service.answer, calls a cloud:: function, then inspects service.requests() and the returned
 * error's chain. Tests that need a token call sign_in() first, and the token they expect is read
 * back from cloud::session(). A chain holds one entry for a service or client message, or two when
 * CANNOT_CONNECT sits above the client's own error.
 */
#include <chrono>
#include <functional>

#include "cloud/commands.h"
#include "cloud/request.h"
#include "cloud_test.h"
#include "core/files.h"

namespace duvuzav::test {
namespace {

using cloud::CANNOT_CONNECT;

// Every page command's request, as the service sees it.
TEST_F(CloudTest, EachCommandSendsItsMethodPathHeadersAndCompactSortedBody) {
  // One command's expected request; run wraps the call so that commands with different result
  // types can all be compared as Json.
  struct Case {
    const char* name;
    std::function<Result<Json>()> run;
    const char* method;
    const char* path;
    bool bearer;
    std::optional<std::string> body;  // none: no body at all
  };
  // Turns a typed reply, as summarize and ask give, into Json and passes an error through
  // unchanged, so those two commands fit the same run signature.
  auto json_of = [](auto result) -> Result<Json> {
    if (!result) return std::unexpected(result.error());
    return Json(*result);
  };
  // The empty summary and the null expiresInDays show that empty and null fields are still sent,
  // in sorted position, and are not dropped.
  Json share = {{"meetingId", "desktop-x"}, {"title", "ประชุม"}, {"summary", ""}, {"startedAt", 1700000000000},
                {"durationMin", 42},        {"platform", "zoom"}, {"lang", "th"}, {"expiresInDays", nullptr}};
  // Only the email and the code are trimmed, including the full-width space U+3000 and newlines;
  // the name, context, question and share id go out untouched. Bodies are compact with keys
  // sorted: verify sends client, code, email in that order. Sign out sends an empty body, which
  // differs from sending no body.
  Case cases[] = {
      {"auth options", [] { return cloud::cloud_auth_options(); }, "GET", "/auth/options", false, std::nullopt},
      {"send code", [] { return cloud::cloud_send_code(" \tMe@Example.com\u3000\n"); }, "POST", "/auth/send-code",
       false, R"({"email":"Me@Example.com"})"},
      {"verify", [] { return cloud::cloud_verify(" me@example.com ", "\n482910 "); }, "POST", "/auth/verify", false,
       R"({"client":"desktop","code":"482910","email":"me@example.com"})"},
      {"account", [] { return cloud::cloud_account(); }, "GET", "/me", true, std::nullopt},
      {"set name", [] { return cloud::cloud_set_name(" สมชาย "); }, "POST", "/account/name", true,
       R"({"name":" สมชาย "})"},
      {"summarize", [&] { return json_of(cloud::cloud_summarize("สวัสดี\n\"x\"", std::nullopt)); }, "POST",
       "/summarize", true, R"({"format":"general","lang":"th","transcript":"สวัสดี\n\"x\""})"},
      {"ask", [&] { return json_of(cloud::cloud_ask(" c ", " q? ", "en", "all")); }, "POST", "/ask", true,
       R"({"context":" c ","lang":"en","mode":"all","question":" q? "})"},
      {"actions", [] { return cloud::cloud_actions(); }, "GET", "/actions", true, std::nullopt},
      {"action save", [] { return cloud::cloud_action_save(Json{{"title", "T"}, {"prompt", "P"}}); }, "POST",
       "/actions", true, R"({"prompt":"P","title":"T"})"},
      {"action delete", [] { return cloud::cloud_action_delete("action-1"); }, "POST", "/actions/delete", true,
       R"({"id":"action-1"})"},
      {"share", [&] { return cloud::cloud_share(share); }, "POST", "/shares", true,
       R"({"durationMin":42,"expiresInDays":null,"lang":"th","meetingId":"desktop-x","platform":"zoom","startedAt":1700000000000,"summary":"","title":"ประชุม"})"},
      {"shares", [] { return cloud::cloud_shares(); }, "GET", "/shares", true, std::nullopt},
      {"unshare", [] { return cloud::cloud_unshare(" share-9 "); }, "POST", "/shares/delete", true,
       R"({"id":" share-9 "})"},
      {"sign out", [] { return cloud::cloud_sign_out(); }, "POST", "/auth/sign-out", true, ""},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear_requests();
    // The session is read before each call so that the bearer check uses the token that is current
    // when that request is made.
    auto stored = cloud::session();
    ASSERT_TRUE(stored);
    auto result = c.run();
    ASSERT_TRUE(result) << result.error().full();
    auto requests = service.requests();
    // Exactly one request per command: nothing is sent before it and nothing is retried.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.path);
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.has_header("user-agent"));
    if (c.bearer)
      EXPECT_EQ(request.header("authorization"), "Bearer " + stored->token);
    else
      EXPECT_FALSE(request.has_header("authorization"));
    // With no body expected, a content-length header may be absent or may say 0, but the body
    // itself must be empty.
    if (c.body)
      EXPECT_EQ(request.body, *c.body);
    else
      EXPECT_TRUE(request.body.empty() && (!request.has_header("content-length") ||
                                           request.header("content-length") == "0"));
  }
}

// Only the exact string "GET" gives a GET; the lowercase "get" and "PUT" both go out as POST.
TEST_F(CloudTest, MethodIsGetOnlyForExactlyGet) {
  service.answer("POST /x", Reply::json(200, "1"));
  service.answer("GET /x", Reply::json(200, "2"));
  EXPECT_EQ(cloud::call("get", "/x", std::nullopt, std::nullopt), Json(1));
  EXPECT_EQ(cloud::call("GET", "/x", std::nullopt, std::nullopt), Json(2));
  EXPECT_EQ(cloud::call("PUT", "/x", Json(nullptr), std::nullopt), Json(1));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  // An explicit Json(nullptr) is serialized as "null", whereas nullopt sends no body at all.
  EXPECT_EQ(requests[2].body, "null");  // a given null is a body
}

// base_url falls back to BUILTIN_BASE_URL when DUVUZAV_CLOUD_URL is unset or is not valid UTF-8;
// otherwise every trailing slash is stripped, so url + "///" becomes url. The scoped changes only
// take effect because the variable is read again on each call.
TEST_F(CloudTest, BaseUrlLosesEveryTrailingSlashAndIsReadOnEachCall) {
  {
    ScopedEnv unset("DUVUZAV_CLOUD_URL", std::nullopt);
    EXPECT_EQ(cloud::base_url(), cloud::BUILTIN_BASE_URL);
  }
  {
    ScopedEnv bad("DUVUZAV_CLOUD_URL", "http://\xFF");
    EXPECT_EQ(cloud::base_url(), cloud::BUILTIN_BASE_URL);
  }
  ScopedEnv slashes("DUVUZAV_CLOUD_URL", service.url() + "///");
  EXPECT_EQ(cloud::base_url(), service.url());
  service.answer("GET /auth/options", Reply::json(200, R"({"email":false})"));
  EXPECT_EQ(cloud::cloud_auth_options(), Json({{"email", false}}));
  // Because the slashes were stripped, the path is joined with a single slash.
  EXPECT_EQ(service.requests().at(0).target, "/auth/options");
  // The account page link is built from the same base: base + "/account".
  EXPECT_EQ(cloud::cloud_status().accountUrl, service.url() + "/account");
}

// A body that is not exactly one JSON value becomes null and not an error. Whitespace around the
// value is allowed, four levels of nesting are accepted and two hundred are refused.
TEST_F(CloudTest, AnswersAreReadAsJsonOrNull) {
  struct Case {
    std::string body;
    Json expected;
  } cases[] = {
      {"", nullptr},
      {"<html>ok</html>", nullptr},
      {R"({"a":1} trailing)", nullptr},
      {"\xEF\xBB\xBF{\"a\":1}", nullptr},  // a byte-order mark is not JSON
      {"\"\xFF\"", nullptr},                // nor is invalid UTF-8
      {std::string(200, '[') + std::string(200, ']'), nullptr},  // nested too deep to handle safely
      {" \r\n{\"b\":[1,2]}\n ", Json{{"b", {1, 2}}}},
      {"[[[[1]]]]", Json::parse("[[[[1]]]]")},
  };
  sign_in();
  for (const auto& c : cases) {
    service.answer("GET /me", Reply::json(200, c.body));
    auto answer = cloud::cloud_account();
    ASSERT_TRUE(answer) << c.body;
    EXPECT_EQ(*answer, c.expected) << c.body;
  }
}

// On a refusal, a string "error" at the top level of an object becomes the message, even when it
// is empty. Any other shape falls back to "HTTP <code> <standard reason>", with "<unknown status
// code>" for a code such as 599. A 304 is a refusal too.
TEST_F(CloudTest, RefusalsReadTheServiceErrorElseTheStandardStatusLine) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {403, R"({"error":"โควตาหมดแล้ว"})", "โควตาหมดแล้ว"},
      {400, R"({"error":""})", ""},
      {403, R"({"error":5})", "HTTP 403 Forbidden"},
      {403, R"({"error":{"text":"x"}})", "HTTP 403 Forbidden"},
      {403, R"([{"error":"nested"}])", "HTTP 403 Forbidden"},
      {502, "<html><body>Bad gateway</body></html>", "HTTP 502 Bad Gateway"},
      {413, "", "HTTP 413 Payload Too Large"},
      {418, "", "HTTP 418 I'm a teapot"},
      {422, "", "HTTP 422 Unprocessable Entity"},
      {599, "", "HTTP 599 <unknown status code>"},
      {304, "", "HTTP 304 Not Modified"},
  };
  sign_in();
  for (const auto& c : cases) {
    Reply reply = Reply::json(c.status, c.body);
    reply.reason = "Server's Own Words";  // never shown: the phrase comes from the status code
    service.answer("GET /me", reply);
    auto answer = cloud::cloud_account();
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error().chain, std::vector<std::string>{c.expected});
  }
  // None of these statuses was 401, so the session survives them all.
  EXPECT_TRUE(cloud::session());  // none of them was a 401
}

// A 401 deletes the session file even for send-code, which carries no token, and the service's
// error text is still the message.
TEST_F(CloudTest, Status401SignsOutEvenForARequestWithoutToken) {
  sign_in();
  service.answer("POST /auth/send-code", Reply::json(401, R"({"error":"who are you"})"));
  auto sent = cloud::cloud_send_code("a@b.c");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "who are you");
  EXPECT_FALSE(files::exists(cloud::session_path()));
}

// The headers promise 100 bytes of body, but far fewer arrive. The failed read wins: the session
// is kept, and the error is only the client's.
TEST_F(CloudTest, Status401WhoseBodyBreaksOffKeepsTheSession) {
  sign_in();
  Reply reply;
  reply.raw = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
              "{\"error\":\"";
  service.answer("GET /me", reply);
  auto answer = cloud::cloud_account();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().chain.size(), 1u);  // the client's own error, no connection text above it
  EXPECT_NE(answer.error().message(), CANNOT_CONNECT);
  EXPECT_TRUE(cloud::session());
}

TEST_F(CloudTest, NoAnswerGivesTheConnectionTextWithTheClientErrorBelow) {
  std::string closed_url;
  {
    // The server goes out of scope at the end of the block, which leaves a URL with nothing
    // answering it.
    HttpServer gone;
    closed_url = gone.url();
  }
  for (std::string url : {closed_url, std::string(""), std::string("nonsense")}) {
    ScopedEnv target("DUVUZAV_CLOUD_URL", url);
    auto answer = cloud::call("POST", "/auth/send-code", Json{{"email", "x"}}, std::nullopt);
    ASSERT_FALSE(answer) << url;
    ASSERT_EQ(answer.error().chain.size(), 2u) << url;
    EXPECT_EQ(answer.error().message(), CANNOT_CONNECT);
    EXPECT_FALSE(answer.error().chain[1].empty());
  }
  // A reply that is not HTTP also counts as no answer.
  Reply garbage;
  garbage.raw = "SPEAK FRIEND\r\n\r\n";
  service.answer("GET /me", garbage);
  sign_in();
  auto answer = cloud::cloud_account();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), CANNOT_CONNECT);
}

// The last argument of call_within is the limit. When the status line comes too late, the result
// is the two-entry connection failure; when the body stalls after the status has arrived, only the
// client's error is given.
TEST_F(CloudTest, TimeOutBeforeTheStatusIsAConnectionFailureAndWhileReadingTheClientError) {
  Reply late;
  late.delay = std::chrono::milliseconds(3000);
  service.answer("GET /slow-head", late);
  auto head = cloud::call_within("GET", "/slow-head", std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message(), CANNOT_CONNECT);
  EXPECT_EQ(head.error().chain.size(), 2u);

  Reply stalled = Reply::json(200, R"({"text":"a long answer"})");
  stalled.stall_after = 5;
  service.answer("GET /slow-body", stalled);
  auto body = cloud::call_within("GET", "/slow-body", std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().message(), CANNOT_CONNECT);
  EXPECT_EQ(body.error().chain.size(), 1u);
}

// cloud_auth_options has its own limit. The 4900 ms lower bound allows for timing slack around
// five seconds, and the 30 s upper bound shows that no longer default wait is used.
TEST_F(CloudTest, AuthOptionsGiveUpAfterFiveSeconds) {
  Reply silent;
  silent.never_answer = true;
  service.answer("GET /auth/options", silent);
  auto started = std::chrono::steady_clock::now();
  auto answer = cloud::cloud_auth_options();
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), CANNOT_CONNECT);
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

}  // namespace
}  // namespace duvuzav::test
