/*
 * Checks cloud::route, which decides whether a prompt is a question and splits it, and the two
 * entry points built on it. complete sends a question to /ask, or the whole prompt to /summarize.
 * summarize_cli chooses the cloud or a local tool by engine name. SUMMARY and the TH and EN
 * markers are used to build prompts, and the fixture's fake service records what was sent.
 */
#include "cloud/routing.h"

#include <format>

#include "cloud/request.h"
#include "cloud_test.h"

namespace duvuzav::test {
namespace {

// SUMMARY ends with a closing transcript tag, so any text after it is where route looks for a
// marker.
const std::string SUMMARY = "Meeting: weekly\nDate: 1/2\n<transcript>\n[00:01] A: hello\n</transcript>";
const std::string TH = "\n\nคำถาม: ";
const std::string EN = "\n\nQuestion: ";

// A prompt is a question only when a marker follows its last closing tag. The Thai marker is
// preferred wherever it stands, and the prompt splits at the first English marker. A prompt that
// begins, after leading whitespace, with "<meeting>\n" needs a closing </meeting> and gets mode
// "all"; any other prompt needs a closing </transcript>, and "<meeting x>" does not count as an
// opening.
TEST(Routing, PromptShapes) {
  struct Case {
    std::string prompt;
    bool question;
    std::string context, text, lang;
    std::optional<std::string> mode;
  };
  const std::string all = "<meeting>\nA\n</meeting>\n<meeting>\nB\n</meeting>";
  const Case cases[] = {
      {SUMMARY, false},
      {SUMMARY + EN + "why?", true, SUMMARY, "why?", "en"},
      {SUMMARY + TH + "ทำไม\n", true, SUMMARY, "ทำไม\n", "th"},
      // The Thai marker wins wherever it stands; the English one then belongs to the context.
      {SUMMARY + EN + "a" + TH + "b", true, SUMMARY + EN + "a", "b", "th"},
      // Only what follows the last closing tag is looked at.
      {"<transcript>\n" + EN + "inside\n</transcript>", false},
      {SUMMARY + EN + "what about </transcript> here", false},
      {"no tags at all" + EN + "q", false},
      {"x\n</meeting>" + EN + "q", false},
      {"<meeting>\nA\n</transcript>" + EN + "q", false},
      {"<meeting x>\n</transcript>" + EN + "q", true, "<meeting x>\n</transcript>", "q", "en"},
      {" \n\n" + all + EN + "who?", true, " \n\n" + all, "who?", "en", "all"},
      {all + TH + "ใคร", true, all, "ใคร", "th", "all"},
      {all, false},
      {SUMMARY + EN, true, SUMMARY, "", "en"},
      {SUMMARY + EN + "a" + EN + "b", true, SUMMARY, "a" + EN + "b", "en"},
      {"", false},
      {" \n\t", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    auto route = cloud::route(c.prompt);
    EXPECT_EQ(route.question, c.question);
    // For a prompt that is not a question, only the flag is checked.
    if (!c.question) continue;
    EXPECT_EQ(route.context, c.context);
    EXPECT_EQ(route.text, c.text);
    EXPECT_EQ(route.lang, c.lang);
    EXPECT_EQ(route.mode, c.mode);
  }
}

// A question goes to /ask with context, lang and question, and with mode only when route gives
// one. Anything else goes to /summarize with format "general" and a language measured from the
// text.
TEST_F(CloudTest, CompleteAsksOrSummarizesAsTheShapeSays) {
  sign_in();
  auto answer = cloud::complete(SUMMARY + EN + "why?");
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->text, "Answer: why?");
  auto request = service.requests().back();
  EXPECT_EQ(request.target, "/ask");
  EXPECT_EQ(Json::parse(request.body), (Json{{"context", SUMMARY}, {"lang", "en"}, {"question", "why?"}}));

  // A Thai multi-meeting prompt adds mode "all" to the body.
  std::string thai_meetings = "<meeting>\nประชุม\n</meeting>" + TH + "สรุปทั้งหมด";
  ASSERT_TRUE(cloud::complete(thai_meetings));
  EXPECT_EQ(Json::parse(service.requests().back().body),
            (Json{{"context", "<meeting>\nประชุม\n</meeting>"}, {"lang", "th"}, {"mode", "all"},
                  {"question", "สรุปทั้งหมด"}}));

  ASSERT_TRUE(cloud::complete(SUMMARY));
  request = service.requests().back();
  EXPECT_EQ(request.target, "/summarize");
  EXPECT_EQ(Json::parse(request.body), (Json{{"format", "general"}, {"lang", "en"}, {"transcript", SUMMARY}}));
}

// HOME and XDG_CONFIG_HOME point into a temporary directory and PATH is limited to /usr/bin:/bin,
// so the codex command is expected not to be found.
TEST_F(CloudTest, SummarizeCliRoutesByEngine) {
  TempDir home;
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());

  // Not signed in: the cloud's refusal comes back as it is; no local tool is tried.
  auto refused = cloud::summarize_cli("cloud", "system", SUMMARY);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), cloud::NOT_SIGNED_IN);

  sign_in();
  auto text = cloud::summarize_cli("cloud", "ignored system", SUMMARY + EN + "why?");
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_EQ(*text, "Answer: why?");  // the text only, no model
  service.clear_requests();
  // Only the exact name "cloud" selects the cloud; a name that differs in case or has a trailing
  // space is unknown, like any other name.
  for (std::string engine : {"Cloud", "cloud ", "claude"}) {
    auto local = cloud::summarize_cli(engine, "s", "u");
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().full(), "unknown engine " + engine);
  }
  auto missing = cloud::summarize_cli("codex-cli", "s", "u");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), std::format("Codex สรุปไม่สำเร็จ: {}", "codex: command not found"));
  // A question to a local tool fails as a question, in either language's shape.
  for (const std::string& question : {SUMMARY + TH + "ใครทำอะไร", "<meeting>\nA\n</meeting>" + EN + "who?"}) {
    auto unanswered = cloud::summarize_cli("codex-cli", "s", question);
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().full(), std::format("Codex ตอบไม่สำเร็จ: {}", "codex: command not found"));
  }
  // None of the local-engine calls reached the service.
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace duvuzav::test
