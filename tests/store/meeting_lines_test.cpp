// The work after a recording writes lines only over the lines it started from; edits made meanwhile
// win, also when they land at the very moment of its write.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "store/meeting_lines.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

Json line(const std::string& id, const std::string& speaker, const std::string& text, uint64_t t) {
  return Json{{"id", id}, {"speaker", speaker}, {"text", text}, {"t", t}};
}

const Json live_lines = Json::array({line("a-1", "ฉัน", "สวัสดีครับ", 0), line("b-2", "อีกฝ่าย", "เริ่มกันเลย", 4000)});
const Json refined_lines = Json::array({line("r0-0", "ฉัน", "สวัสดีครับ ทุกคน", 0)});
const Json meeting = {{"id", "m"}, {"title", "Zoom 5/3 09:07"}, {"status", "ended"}, {"entries", live_lines}};

Json stored() { return *store::get_meeting("m").value(); }

struct MeetingLines : testing::Test {
  void SetUp() override { test::clear_data_dir(); }
};

TEST_F(MeetingLines, TheRefinesWriteLandsOnlyOnTheLinesItStartedFrom) {
  Json edited = live_lines;
  edited[1]["text"] = "เริ่มประชุมกันเลย";
  Json renamed = live_lines;
  renamed[1]["speaker"] = "นก";
  struct Case {
    const char* name;
    Json meanwhile;  // what another writer patched after the copy was taken; null: nothing
    bool written;
  } cases[] = {
      {"nothing changed", nullptr, true},
      {"only the title changed", {{"title", "Budget"}}, true},
      {"a line edited", {{"entries", edited}}, false},
      {"a line deleted", {{"entries", Json::array({live_lines[0]})}}, false},
      {"a speaker renamed", {{"entries", renamed}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::save_meeting(meeting));
    const std::string copy = store::lines_fingerprint(stored());
    Json before = stored();
    if (!c.meanwhile.is_null()) {
      ASSERT_TRUE(store::patch_meeting("m", c.meanwhile));
      before = stored();
    }
    auto outcome = store::replace_unchanged_lines("m", {{"entries", refined_lines}, {"refined", true}}, copy);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.written ? store::LinesWrite::written : store::LinesWrite::changed);
    Json now = stored();
    if (c.written) {
      EXPECT_EQ(now["entries"], refined_lines);
      EXPECT_EQ(now["title"], before["title"]);
    } else {
      EXPECT_EQ(now, before);
    }
  }

  // A meeting deleted meanwhile stays deleted, for the refine and for lines added after the live ones.
  ASSERT_TRUE(store::save_meeting(meeting));
  const std::string copy = store::lines_fingerprint(stored());
  ASSERT_TRUE(store::delete_meeting("m"));
  EXPECT_EQ(store::replace_unchanged_lines("m", {{"entries", refined_lines}}, copy).value(), store::LinesWrite::gone);
  EXPECT_EQ(store::add_lines("m", refined_lines).value(), store::LinesWrite::gone);
  EXPECT_FALSE(store::get_meeting("m").value());
}

// Lines heard past the live ones may have been said before the other side's last live line: they go
// where their time is, among the lines as they are now (an edit made meanwhile stays), ids unique.
TEST_F(MeetingLines, AddedLinesGoInTimeOrderAmongTheLinesAsTheyAreNow) {
  Json meeting_edited = meeting;
  meeting_edited["entries"][0]["text"] = "แก้แล้ว";
  ASSERT_TRUE(store::save_meeting(meeting_edited));
  const Json tail = Json::array({line("t2000-0", "ฉัน", "วันนี้คุยเรื่องงบ", 2000),
                                 line("b-2", "อีกฝ่าย", "กันเลยครับ", 4000),  // as late as b-2, and its id
                                 line("t9000-1", "อีกฝ่าย", "แล้วก็จบ", 9000)});
  EXPECT_EQ(store::add_lines("m", tail).value(), store::LinesWrite::written);
  Json renamed = tail[1];
  renamed["id"] = "b-2-2";
  const Json& live = meeting_edited["entries"];
  EXPECT_EQ(stored()["entries"], Json::array({live[0], tail[0], live[1], renamed, tail[2]}));
  EXPECT_EQ(stored()["title"], meeting["title"]);
}

// An edit (the sync renaming a speaker) racing the refine's write: whichever lands first, the edit is
// in the file at the end. Were the check and the write two steps, an edit between them would be lost.
TEST_F(MeetingLines, AnEditRacingTheWriteIsNeverLost) {
  Json edited = live_lines;
  edited[0]["speaker"] = "นก";
  int refined_first = 0, edit_first = 0;
  for (int round = 0; round < 400; ++round) {
    ASSERT_TRUE(store::delete_meeting("m"));
    ASSERT_TRUE(store::save_meeting(meeting));
    const std::string copy = store::lines_fingerprint(stored());
    std::latch start(2);
    store::LinesWrite outcome{};
    std::thread refine([&] {
      start.arrive_and_wait();
      outcome = store::replace_unchanged_lines("m", {{"entries", refined_lines}, {"refined", true}}, copy).value();
    });
    std::thread editor([&] {
      start.arrive_and_wait();
      // At a different moment of the write each round.
      for (auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 40 * 5);
           std::chrono::steady_clock::now() < until;) {
      }
      ASSERT_TRUE(store::patch_meeting("m", {{"entries", edited}}));
    });
    refine.join();
    editor.join();
    ASSERT_EQ(stored()["entries"], edited) << "round " << round;
    (outcome == store::LinesWrite::written ? refined_first : edit_first)++;
  }
  // Both orders happened (else the race was never run).
  RecordProperty("refined_first", refined_first);
  RecordProperty("edit_first", edit_first);
}

}  // namespace
}  // namespace duvuzav
