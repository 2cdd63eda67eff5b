/*
 * Checks the typed cloud commands against the fake service. It covers how the summary language is
 * picked, which optional arguments reach the body, and how a summary or answer reply is validated
 * into text and model. It also checks that action and share answers are passed through unchanged,
 * and that commands needing a session refuse before sending anything. last_body reads the JSON
 * body of the newest recorded request.
 */
#include "cloud/commands.h"
#include "cloud/request.h"
#include "cloud_test.h"

namespace duvuzav::test {
namespace {

// Gives an empty Json when nothing has been sent; any other body must parse as JSON.
Json last_body(const FakeCloud& service) {
  auto requests = service.requests();
  return requests.empty() ? Json() : Json::parse(requests.back().body);
}

// The language is measured from the first "<transcript>" up to the next "<transcript>" or to the
// end, and over the whole text when there is no opening tag. Text after a closing tag still
// counts: there, about a hundred English letters, plus those of "transcript", outweigh the 15 Thai
// characters. Ties and texts with neither kind of letter give "th".
TEST_F(CloudTest, SummaryLanguageIsMeasuredOnTheTranscriptPart) {
  std::string thai = "สวัสดีครับทุกคน";           // 15 Thai characters
  std::string english = "Please summarize this meeting in detail for the whole team";
  struct Case {
    std::string text;
    std::string lang;
  } cases[] = {
      {"", "th"},
      {"12:30 — 99%", "th"},
      {english, "en"},
      // The English header does not count.
      {"Meeting: Weekly planning with the whole product team\n<transcript>\n" + thai + "\n</transcript>", "th"},
      {english + "<transcript>" + thai + "<transcript>" + english + english, "th"},  // between two tags
      {"<transcript>" + thai + "</transcript>\n" + english + english, "en"},  // runs on past the closing tag
      {"</transcript>" + english, "en"},                                     // no opening tag: the whole text
  };
  sign_in();
  for (const auto& c : cases) {
    auto reply = cloud::cloud_summarize(c.text, std::nullopt);
    ASSERT_TRUE(reply) << reply.error().full();
    Json body = last_body(service);
    EXPECT_EQ(body["lang"], c.lang) << c.text;
    EXPECT_EQ(body["transcript"], c.text);  // sent whole, unchanged
  }
}

// A missing format becomes "general", while an empty one is sent as it is. A missing mode leaves
// the key out, while an empty mode is still sent.
TEST_F(CloudTest, OptionalArgumentsOfSummaryAndQuestion) {
  sign_in();
  struct Format {
    std::optional<std::string> given;
    std::string sent;
  } formats[] = {{std::nullopt, "general"}, {"", ""}, {"sales", "sales"}};
  for (const auto& f : formats) {
    ASSERT_TRUE(cloud::cloud_summarize("x", f.given));
    EXPECT_EQ(last_body(service)["format"], f.sent);
  }
  ASSERT_TRUE(cloud::cloud_ask("ctx", "why?", "th", std::nullopt));
  EXPECT_FALSE(last_body(service).contains("mode"));
  for (std::string mode : {"", "all"}) {
    auto reply = cloud::cloud_ask("ctx", "why?", "th", mode);
    ASSERT_TRUE(reply);
    EXPECT_EQ(last_body(service)["mode"], mode);
    EXPECT_EQ(reply->text, "Answer: why?");
    EXPECT_EQ(reply->model, "fake-model");
  }
}

// A reply must be a JSON object with string text and model, and extra keys are ignored. Text is
// checked before model. An empty or non-JSON body reads as null and so fails as "expected struct
// Reply".
TEST_F(CloudTest, ReplyMustHoldTextAndModelAsTexts) {
  struct Case {
    std::string body;
    std::string message;  // empty: accepted
  } cases[] = {
      {R"({"model":"m","text":"t","extra":[1]})", ""},
      {R"({"text":"t"})", "missing field `model`"},
      {R"({})", "missing field `text`"},
      {R"({"model":"m"})", "missing field `text`"},
      {R"({"text":null,"model":"m"})", "invalid type: null, expected a string"},
      {R"({"text":"t","model":3})", "invalid type: integer `3`, expected a string"},
      {R"({"text":"t","model":-3.25})", "invalid type: floating point `-3.25`, expected a string"},
      {R"({"text":{},"model":"m"})", "invalid type: map, expected a string"},
      {R"(["t","m"])", "invalid type: sequence, expected struct Reply"},
      {R"("t")", "invalid type: string \"t\", expected struct Reply"},
      {R"(true)", "invalid type: boolean `true`, expected struct Reply"},
      {"", "invalid type: null, expected struct Reply"},
      {"Internal error", "invalid type: null, expected struct Reply"},
  };
  sign_in();
  for (const auto& c : cases) {
    service.answer("POST /summarize", Reply::json(200, c.body));
    service.answer("POST /ask", Reply::json(200, c.body));
    // Summarize and ask validate replies in the same way.
    for (auto reply : {cloud::cloud_summarize("x", std::nullopt), cloud::cloud_ask("c", "q", "th", std::nullopt)}) {
      if (c.message.empty()) {
        ASSERT_TRUE(reply) << c.body;
        // Field order is kept as text then model in OrderedJson, while Json sorts the keys.
        EXPECT_EQ(OrderedJson(*reply).dump(), R"({"text":"t","model":"m"})");
        EXPECT_EQ(Json(*reply).dump(), R"({"model":"m","text":"t"})");
      } else {
        ASSERT_FALSE(reply) << c.body;
        EXPECT_EQ(reply.error().chain, std::vector<std::string>{c.message}) << c.body;
      }
    }
  }
}

// Saving without an id creates an action and saving with its id edits that action. Both deletes
// answer null, and share returns a link under the service's "/s/" with an unsigned expiresAt.
TEST_F(CloudTest, ActionsAndSharesPassTheServiceAnswersThrough) {
  sign_in();
  auto saved = cloud::cloud_action_save(Json{{"title", "สรุปสั้น"}, {"prompt", "ย่อให้สั้น"}});
  ASSERT_TRUE(saved);
  std::string id = (*saved)["action"]["id"].get<std::string>();
  auto edited = cloud::cloud_action_save(Json{{"id", id}, {"title", "Short"}, {"prompt", "Be brief"}});
  ASSERT_TRUE(edited);
  EXPECT_EQ(cloud::cloud_actions(),
            Json::parse(R"({"actions":[{"id":")" + id + R"(","prompt":"Be brief","title":"Short"}]})"));
  EXPECT_EQ(cloud::cloud_action_delete(id), Json(nullptr));
  EXPECT_EQ(cloud::cloud_actions(), Json::parse(R"({"actions":[]})"));

  auto shared = cloud::cloud_share(Json{{"meetingId", "desktop-1"}, {"expiresInDays", 7}});
  ASSERT_TRUE(shared);
  EXPECT_TRUE((*shared)["url"].get<std::string>().starts_with(service.url() + "/s/"));
  EXPECT_TRUE((*shared)["expiresAt"].is_number_unsigned());
  // Any JSON value goes out as the body, unexamined.
  ASSERT_TRUE(cloud::cloud_share(Json::array({1, "two"})));
  EXPECT_EQ(service.requests().back().body, R"([1,"two"])");
  EXPECT_EQ(cloud::cloud_unshare((*shared)["id"].get<std::string>()), Json(nullptr));

  // Answers are handed over whole, keys the pages do not read included; the two deletes answer null
  // whatever a 2xx body holds.
  service.answer("GET /actions", Reply::json(200, R"({"actions":[{"id":"a","x":1}],"quota":{"left":3}})"));
  EXPECT_EQ(cloud::cloud_actions(), Json::parse(R"({"actions":[{"id":"a","x":1}],"quota":{"left":3}})"));
  service.answer("POST /actions/delete", Reply::json(204, ""));
  service.answer("POST /shares/delete", Reply::json(200, "<html>deleted</html>"));
  EXPECT_EQ(cloud::cloud_action_delete("a"), Json(nullptr));
  EXPECT_EQ(cloud::cloud_unshare("s"), Json(nullptr));
  // A non-2xx delete still gives the service's error text as the message.
  service.answer("POST /shares/delete", Reply::json(404, R"({"error":"ไม่พบลิงก์"})"));
  auto missing = cloud::cloud_unshare("s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ไม่พบลิงก์");
}

// Without a session, summarize, ask and all six action and share commands give NOT_SIGNED_IN, and
// nothing reaches the service.
TEST_F(CloudTest, AiRequestsWithoutSessionAreRefusedBeforeSending) {
  for (auto result : {cloud::cloud_summarize("x", std::nullopt), cloud::cloud_ask("c", "q", "th", std::nullopt)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), cloud::NOT_SIGNED_IN);
  }
  for (auto result : {cloud::cloud_actions(), cloud::cloud_action_save(Json::object()), cloud::cloud_action_delete("a"),
                      cloud::cloud_share(Json::object()), cloud::cloud_shares(), cloud::cloud_unshare("s")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), cloud::NOT_SIGNED_IN);
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace duvuzav::test
