/*
 * Tests the live session helpers: the status cell's initial loading state and its replacement,
 * which sends a live-status event with an empty window name; printing events and status to stdout
 * when no windows exist; base-36 formatting of ids; and the JSON field order of LiveInfo.
 */
#include <gtest/gtest.h>

#include "recording/live.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

TEST(LiveStatus, SetStatusReplacesTheCellThenTellsEveryWindow) {
  auto app = std::make_shared<test::RecordingAppHandle>();
  session::StatusCell cell;
  EXPECT_EQ(json::compact(session::to_json(cell.get())), R"({"state":"loading","message":"กำลังโหลดโมเดลถอดเสียง…"})");
  session::set_status(app.get(), cell, "listening", "กำลังฟัง");
  EXPECT_EQ(cell.get().state, "listening");
  ASSERT_EQ(app->events.size(), 1u);
  EXPECT_EQ(app->events[0].window, "");
  EXPECT_EQ(app->events[0].name, "live-status");
  EXPECT_EQ(*app->events[0].payload, R"({"state":"listening","message":"กำลังฟัง"})");
}

TEST(LiveEvents, WithoutWindowsEventsAndStatusChangesArePrinted) {
  session::Live live;
  session::StatusCell cell;
  testing::internal::CaptureStdout();
  // With no windows, each emit prints "name: payload" with the payload as compact JSON, so a
  // string id keeps its quotes and inner quotes stay escaped.
  live.emit("transcript-remove", Json("1e5k-1"));
  live.emit("transcript", store::to_json(store::Entry{"1e5k-2", "ฉัน", "สวัสดี \"x\"", 65000}));
  // listening both updates the cell and prints a status line.
  live.listening(cell, "กำลังฟัง · English");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "transcript-remove: \"1e5k-1\"\n"
            "transcript: {\"id\":\"1e5k-2\",\"speaker\":\"ฉัน\",\"text\":\"สวัสดี \\\"x\\\"\",\"t\":65000}\n"
            "status: กำลังฟัง · English\n");
  EXPECT_EQ(cell.get().message, "กำลังฟัง · English");
}

TEST(LiveIds, Radix36) {
  struct Case {
    uint64_t value;
    const char* text;
  } cases[] = {{0, "0"}, {35, "z"}, {36, "10"}, {65000, "1e5k"}, {UINT64_MAX, "3w5e11264sgsf"}};
  // Worked example: 65000 = 1·36³ + 14·36² + 5·36 + 20, giving digits 1, e, 5, k; UINT64_MAX gives
  // the longest text, 13 digits.
  for (const auto& c : cases) EXPECT_EQ(session::radix36(c.value), c.text);
}

TEST(LiveInfo, IsWrittenInFieldOrder) {
  session::LiveInfo info{"desktop-abc", 1700000000000, "Zoom", {{"a-1", "ฉัน", "hi", 5}}, {"กำลังฟัง", "listening"}};
  // Keys follow the struct's field order, not alphabetical order.
  EXPECT_EQ(json::compact(session::to_json(info)),
            R"({"meetingId":"desktop-abc","startedAt":1700000000000,"label":"Zoom",)"
            R"("entries":[{"id":"a-1","speaker":"ฉัน","text":"hi","t":5}],)"
            R"("status":{"state":"listening","message":"กำลังฟัง"}})");
}

}  // namespace
}  // namespace duvuzav
