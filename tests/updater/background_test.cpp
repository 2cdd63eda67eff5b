/*
 * Tests the background checker run_checks through its Schedule. Check answers come from a queue,
 * and waits are recorded instead of slept, so the announcement rules, the error log and the
 * pattern of waits are checked without time passing. A second test leaves the check unset and
 * points the built-in feed at a loopback server to count real requests.
 */
#include <gtest/gtest.h>

#include <deque>
#include <format>

#include "support/fakes.h"
#include "support/http_server.h"
#include "updater/background.h"

namespace duvuzav::updater {
namespace {

using namespace std::chrono_literals;

// Builds a check answer as if the installed version were 0.2.5; only availability, version and
// notes vary between answers.
UpdateInfo offered(std::string version, bool available = true, std::optional<std::string> notes = std::nullopt) {
  UpdateInfo info;
  info.available = available;
  info.current = "0.2.5";
  info.version = std::move(version);
  info.notes = std::move(notes);
  return info;
}

// Runs the checker over a list of check answers, without sleeping; returns the waits it asked for.
std::vector<std::chrono::seconds> run_over(std::deque<Result<UpdateInfo>> answers,
                                           const AppHandlePtr& app, Announced& record) {
  std::vector<std::chrono::seconds> waits;
  Schedule schedule;
  schedule.announced = &record;
  // Each call takes the next queued answer. It is never reached on an empty queue, because wait
  // returns false once the queue is empty.
  schedule.check = [&] {
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  };
  // The first wait always continues so that the first check runs. With eight answers there is one
  // wait before each check plus a final one, nine in all.
  schedule.wait = [&](std::chrono::seconds time) {
    waits.push_back(time);
    return waits.size() == 1 || !answers.empty();  // stop once every answer was given
  };
  run_checks(app, schedule);
  return waits;
}

std::vector<std::string> announced_payloads(const test::RecordingAppHandle& app) {
  std::vector<std::string> out;
  for (const auto& event : app.named("update-available")) out.push_back(event.payload.value_or("<none>"));
  return out;
}

TEST(UpdateBackground, EachNewerVersionIsAnnouncedOncePerRun) {
  auto app = std::make_shared<test::RecordingAppHandle>();
  Announced record;
  ::testing::internal::CaptureStderr();
  // Both 0.4.0 and v0.4.0 are expected to be announced, so the record tells versions apart by
  // their text. Repeats of 0.3.0 and the unavailable 9.9.9 are not announced, and the failure is
  // only logged.
  auto waits = run_over(
                        {offered("0.3.0", true, "fixes"), offered("0.3.0"), offered("0.4.0"), offered("0.3.0"),
                         offered("0.4.0"), offered("v0.4.0"), offered("9.9.9", false),
                         fail("เช็กอัปเดตไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่")},
                        app, record);
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(announced_payloads(*app), (std::vector<std::string>{R"({"notes":"fixes","version":"0.3.0"})",
                                                                 R"({"notes":null,"version":"0.4.0"})",
                                                                 R"({"notes":null,"version":"v0.4.0"})"}));
  EXPECT_EQ(err, "[update] check: เช็กอัปเดตไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่\n");
  ASSERT_EQ(waits.size(), 9u);  // 30 s first, then 6 h after every check
  EXPECT_EQ(waits[0], 30s);
  for (size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], 21'600s);
}

TEST(UpdateBackground, ChecksTheRealFeedAndStopsBeforeTheFirstCheckWhenTold) {
  test::HttpServer server([](const test::RecordedRequest&) {
    return test::Reply::json(
        200, R"({"version":"0.3.1","notes":"  ","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/x","signature":"s"}}})");
  });
  override_builtin_feed(server.url() + "/latest.json");
  test::ScopedEnv feed("DUVUZAV_UPDATE_FEED", std::nullopt);
  auto app = std::make_shared<test::RecordingAppHandle>();
  Announced record;

  Schedule stop_at_once;
  stop_at_once.announced = &record;
  // Returning false at the first wait ends the run before any check, so the server sees no
  // request.
  stop_at_once.wait = [](std::chrono::seconds) { return false; };
  run_checks(app, stop_at_once);
  EXPECT_TRUE(server.requests().empty());

  int waits = 0;
  Schedule two_checks;
  two_checks.announced = &record;
  // Continues after the first two waits only, which gives two checks and two requests; 0.3.1 is
  // announced once, with its blank notes as null.
  two_checks.wait = [&](std::chrono::seconds) { return ++waits < 3; };
  run_checks(app, two_checks);
  override_builtin_feed(std::nullopt);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(announced_payloads(*app), std::vector<std::string>{R"({"notes":null,"version":"0.3.1"})"});
}

}  // namespace
}  // namespace duvuzav::updater
