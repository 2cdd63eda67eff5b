/*
 * Exercises the blocking HTTP client against a local test server whose replies can be made
 * malformed, truncated, stalled, chunked or withheld. The tests fix what a response reports:
 * status, body and length when all goes well, an error together with headers_received to tell
 * where a failure happened, and aborted when a streaming callback stops. With on_body set, the
 * body goes to the callback and response.body stays empty.
 */
#include <gtest/gtest.h>

#include "core/http.h"
#include "support/http_server.h"

namespace duvuzav {
namespace {

using test::HttpServer;
using test::Reply;

TEST(Http, SendsTheRequestAndReadsTheAnswer) {
  HttpServer server([](const test::RecordedRequest&) { return Reply::json(201, R"({"ok":true})"); });
  http::Request request;
  request.method = "POST";
  request.url = server.url() + "/path?q=1";
  request.headers = {{"content-type", "application/json"}};
  request.body = R"({"a":1})";
  auto response = http::perform(request);
  ASSERT_FALSE(response.error) << response.error->full();
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"ok":true})");
  EXPECT_EQ(response.content_length, 11u);
  auto recorded = server.requests().at(0);
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.target, "/path?q=1");
  EXPECT_EQ(recorded.body, R"({"a":1})");
  EXPECT_EQ(recorded.header("content-type"), "application/json");
  // The client adds neither a user-agent nor an expect header of its own.
  EXPECT_FALSE(recorded.has_header("user-agent"));
  EXPECT_FALSE(recorded.has_header("expect"));
}

TEST(Http, TellsFailuresBeforeTheAnswerFromFailuresInTheBody) {
  HttpServer server;
  http::Request request;
  request.url = server.url() + "/";

  // A status line that is not HTTP fails before any header is read, so headers_received stays
  // false.
  server.set_handler([](const auto&) { return Reply{.raw = "garbage\r\n\r\n"}; });
  auto garbage = http::perform(request);
  EXPECT_TRUE(garbage.error);
  EXPECT_FALSE(garbage.headers_received);

  server.set_handler([](const auto&) {
    Reply reply = Reply::json(401, "0123456789");
    // Announcing 100 bytes but closing after 10 puts the failure in the body, when status 401 is
    // already known.
    reply.announced_length = 100;
    reply.close_after = 10;
    return reply;
  });
  auto short_body = http::perform(request);
  EXPECT_TRUE(short_body.error);
  EXPECT_TRUE(short_body.headers_received);
  EXPECT_EQ(short_body.status, 401);

  server.set_handler([](const auto&) {
    Reply reply;
    reply.body = std::string(100, 'x');
    // The server sends 10 of the 100 bytes and then stalls; with the 1 s stall_timeout the
    // transfer fails after the headers arrived.
    reply.stall_after = 10;
    return reply;
  });
  request.stall_timeout = std::chrono::seconds(1);
  auto stalled = http::perform(request);
  EXPECT_TRUE(stalled.error);
  EXPECT_TRUE(stalled.headers_received);

  server.set_handler([](const auto&) { return Reply{.never_answer = true}; });
  // total_timeout bounds the whole request, so a server that never answers fails after 300 ms with
  // no headers.
  request.total_timeout = std::chrono::milliseconds(300);
  auto silent = http::perform(request);
  EXPECT_TRUE(silent.error);
  EXPECT_FALSE(silent.headers_received);
}

TEST(Http, StreamsFollowsRedirectsAndStopsOnRequest) {
  HttpServer server([](const test::RecordedRequest& request) {
    if (request.path() == "/moved") return Reply{.status = 302, .headers = {{"Location", "/file"}}};
    Reply reply;
    reply.body = std::string(50000, 'a');
    reply.chunked = true;
    reply.piece_size = 1000;
    return reply;
  });
  http::Request request;
  request.url = server.url() + "/moved";
  request.follow_redirects = true;
  std::optional<long> status;
  size_t received = 0;
  // The chunked reply carries no length, so on_headers gets none; status keeps the last code
  // passed in, 200 after the redirect to /file.
  request.on_headers = [&](long code, std::optional<uint64_t> length) {
    status = code;
    EXPECT_FALSE(length);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    received += piece.size();
    return true;
  };
  auto response = http::perform(request);
  EXPECT_FALSE(response.error);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, 50000u);
  EXPECT_TRUE(response.body.empty());

  // Returning false from on_body stops the transfer; the result is marked aborted and also carries
  // an error.
  request.on_body = [&](std::string_view) { return false; };
  auto stopped = http::perform(request);
  EXPECT_TRUE(stopped.aborted);
  EXPECT_TRUE(stopped.error);
}

TEST(Http, ReasonPhrases) {
  EXPECT_EQ(http::reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(http::reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(http::reason_phrase(502), "Bad Gateway");
  // A code with no standard phrase gets the placeholder text.
  EXPECT_EQ(http::reason_phrase(599), "<unknown status code>");
}

}  // namespace
}  // namespace duvuzav
