#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "store/listing.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

struct Meetings : testing::Test {
  void SetUp() override { test::clear_data_dir(); }
  static Json stored(const std::string& id) { return *store::get_meeting(id).value(); }
  static void write_raw(const std::string& name, const std::string& bytes) {
    std::ofstream(test::test_data_dir() / "meetings" / name) << bytes;
  }
};

TEST_F(Meetings, TitleTakenFromTheSummary) {
  struct Case {
    const char* summary;
    const char* title;       // current title
    const char* new_title;   // expected title afterwards
    const char* remainder;   // expected summary afterwards
  } cases[] = {
      {"Title: Q3 budget\n\n- item", "Zoom 12/3 09:30", "Q3 budget", "- item"},
      {"Title: Q3 budget\n\n- item", "Weekly sync", "Weekly sync", "- item"},
      {"  \nชื่อเรื่อง   ：ประชุมงบ\nเนื้อหา", "", "ประชุมงบ", "เนื้อหา"},
      {"Title: **\"Budget\"**\nrest", "", "Budget", "rest"},
      {"**Title: Budget**\nrest", "", "", "**Title: Budget**\nrest"},  // not a title line
      {"Title:\nrest  ", "abc-defg-hij", "abc-defg-hij", "rest  "},    // empty value: line goes, title stays
      {"title: only line", "ZOOM MEETING", "only line", ""},
      {"Titles: x\nrest", "", "", "Titles: x\nrest"},
      {"TITLE: x\nrest", "", "", "TITLE: x\nrest"},
      {"Title - x\ntitle: y\n", "", "", "Title - x\ntitle: y\n"},  // only the first line counts
      {"Title: New\r\nrest", "   ", "New", "rest"},
      {"Title: New\nrest", "Teams 1/2 09:05", "New", "rest"},
      {"Title: New\nrest", "Teams 1/2 9:05", "Teams 1/2 9:05", "rest"},
      {"Title: New\nrest", "ABC-DEFG-HIJ", "ABC-DEFG-HIJ", "rest"},
      {"Title: New\nrest", "Teams  1/2 09:05", "New", "rest"},  // the words before the date do not matter
      {"Title: New\nrest", "1/2  09:05", "1/2  09:05", "rest"},   // two spaces make an empty word
  };
  for (const auto& c : cases) {
    Json meeting = {{"id", "m1"}, {"summary", c.summary}, {"title", c.title}};
    ASSERT_TRUE(store::save_meeting(meeting)) << c.summary;
    Json saved = stored("m1");
    EXPECT_EQ(saved["title"], c.new_title) << c.summary << " | " << c.title;
    EXPECT_EQ(saved["summary"], c.remainder) << c.summary << " | " << c.title;
  }
}

TEST_F(Meetings, TitleIsCutToEightyCharactersCountingCombiningMarks) {
  std::string long_title;
  for (int i = 0; i < 30; ++i) long_title += "ผู้";  // 3 scalar values each
  ASSERT_TRUE(store::save_meeting({{"id", "m"}, {"summary", "Title: " + long_title + "\nx"}}));
  std::string title = stored("m")["title"];
  EXPECT_EQ(text::char_count(title), 80u);
  EXPECT_TRUE(long_title.starts_with(title));
}

TEST_F(Meetings, IdRules) {
  for (const char* bad : {"", "a/b", "../x", "a b", "ก", "a.json"}) {
    EXPECT_EQ(store::save_meeting({{"id", bad}}).error().message(), "bad meeting id") << bad;
    EXPECT_EQ(store::get_meeting(bad).error().message(), "bad meeting id") << bad;
    EXPECT_EQ(store::delete_meeting(bad).error().message(), "bad meeting id") << bad;
  }
  EXPECT_EQ(store::save_meeting({{"summary", "Title: x"}}).error().message(), "meeting has no id");
  EXPECT_EQ(store::save_meeting({{"id", 5}}).error().message(), "meeting has no id");
  EXPECT_EQ(store::save_meeting(Json::array()).error().message(), "meeting has no id");
  write_raw("arr.json", "[1]");
  EXPECT_EQ(store::patch_meeting("arr", {{"x", 1}}).error().message(), "meeting is not an object");
  write_raw("broken.json", "{");
  EXPECT_FALSE(store::get_meeting("broken"));
  EXPECT_FALSE(store::save_meeting({{"id", "broken"}}));  // the refined guard cannot read it
  EXPECT_EQ(*files::read(test::test_data_dir() / "meetings" / "broken.json"), "{");
  EXPECT_FALSE(store::get_meeting("absent").value());
  EXPECT_TRUE(store::delete_meeting("absent"));
}

TEST_F(Meetings, RefinedTranscriptSurvivesOlderCopies) {
  Json refined_entries = Json::array({{{"id", "r0-0"}, {"speaker", "ฉัน"}, {"t", 0}, {"text", "refined"}}});
  ASSERT_TRUE(store::save_meeting({{"id", "m"}, {"entries", refined_entries}, {"refined", true}}));

  // A page saving its older copy keeps the refined lines.
  ASSERT_TRUE(store::save_meeting({{"id", "m"}, {"entries", Json::array()}, {"summary", "s"}}));
  EXPECT_EQ(stored("m")["entries"], refined_entries);
  EXPECT_EQ(stored("m")["refined"], true);
  EXPECT_EQ(stored("m")["summary"], "s");

  // A patch that resets the flag is put back; a patch of entries on a refined meeting goes through.
  ASSERT_TRUE(store::patch_meeting("m", {{"refined", false}, {"entries", Json::array()}}));
  EXPECT_EQ(stored("m")["entries"], refined_entries);
  ASSERT_TRUE(store::patch_meeting("m", {{"entries", Json::array({1})}}));
  EXPECT_EQ(stored("m")["entries"], Json::array({1}));

  // A document that says refined itself replaces the lines.
  ASSERT_TRUE(store::save_meeting({{"id", "m"}, {"entries", Json::array()}, {"refined", true}}));
  EXPECT_EQ(stored("m")["entries"], Json::array());

  // A refined meeting without entries gives null entries to a later save.
  ASSERT_TRUE(store::save_meeting({{"id", "n"}, {"refined", true}}));
  ASSERT_TRUE(store::save_meeting({{"id", "n"}, {"entries", Json::array({1})}}));
  EXPECT_TRUE(stored("n")["entries"].is_null());
}

// A page saves by reading the meeting and writing it back; a save whose read came before the
// recorder's stop must not undo the stop, and what it brings of its own is still saved.
TEST_F(Meetings, ASaveNeverUndoesTheRecordersStop) {
  auto line = [](int n) {
    return Json{{"id", "l" + std::to_string(n)}, {"speaker", "ฉัน"}, {"t", n}, {"text", "line " + std::to_string(n)}};
  };
  const Json final_lines = Json::array({line(1), line(2), line(3)});
  const Json live = {{"id", "m"}, {"title", "Zoom 5/3 09:07"}, {"status", "live"}, {"entries", {line(1)}}};
  const Json stop = {{"status", "ended"}, {"endedAt", 5000}, {"entries", final_lines}};

  Json older = live;
  older["summary"] = "Title: Budget\n- item";
  Json renamed = final_lines;
  renamed[0]["speaker"] = "Nok";
  Json ended_edit = {{"id", "m"}, {"title", "Weekly"}, {"status", "summarized"}, {"entries", renamed}};
  Json still_live = live;
  still_live["entries"] = Json::array();
  still_live["title"] = "Planning";
  struct Case {
    const char* name;
    bool stopped;  // the recorder's stop landed before the save
    const char* later;  // the status a summary gave the meeting after the stop, if any
    Json saved;
    const char* status;
    Json ended_at;
    Json entries;
    const char* title;
  } cases[] = {
      {"an older live copy after the stop", true, nullptr, older, "ended", 5000, final_lines, "Budget"},
      {"an ended copy without its end time", true, nullptr, ended_edit, "summarized", 5000, renamed, "Weekly"},
      {"a live copy while still live", false, nullptr, still_live, "live", nullptr, Json::array(), "Planning"},
      // Summarising changes the status; the copy is no less stale for that.
      {"an older live copy after a summary", true, "summarized", older, "summarized", 5000, final_lines, "Budget"},
      {"an older live copy while summarising", true, "summarizing", older, "summarizing", 5000, final_lines, "Budget"},
      {"an older live copy after a failed summary", true, "error", older, "error", 5000, final_lines, "Budget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clear_data_dir();
    ASSERT_TRUE(store::save_meeting(live));
    if (c.stopped) {
      ASSERT_TRUE(store::patch_meeting("m", stop));
    }
    if (c.later) {
      ASSERT_TRUE(store::patch_meeting("m", {{"status", c.later}}));
    }
    ASSERT_TRUE(store::save_meeting(c.saved));
    Json now = stored("m");
    EXPECT_EQ(now["status"], c.status);
    EXPECT_EQ(now.value("endedAt", Json()), c.ended_at);
    EXPECT_EQ(now["entries"], c.entries);
    EXPECT_EQ(now["title"], c.title);
  }
}

TEST_F(Meetings, PatchReplacesTopLevelMembersAndKeepsTheId) {
  // A patch alone never makes a meeting: one deleted meanwhile (by a person, while a refine or the
  // sync worked on it) stays deleted instead of coming back as a fragment. Its maker's patch starts
  // from the document it makes.
  ASSERT_TRUE(store::patch_meeting("p", {{"x", 1}}));
  EXPECT_FALSE(store::get_meeting("p").value());
  ASSERT_TRUE(store::patch_meeting("p", {{"id", "other"}, {"nested", {{"a", 1}, {"b", 2}}}, {"x", 1}}, Json::object()));
  ASSERT_TRUE(store::patch_meeting("p", {{"nested", {{"c", 3}}}}));
  EXPECT_EQ(stored("p"), Json({{"id", "p"}, {"nested", {{"c", 3}}}, {"x", 1}}));
  ASSERT_TRUE(store::delete_meeting("p"));
  ASSERT_TRUE(store::patch_meeting("p", {{"x", 2}}));
  EXPECT_FALSE(store::get_meeting("p").value());
}

// The page gets a meeting as compact text; a file in the writer's form is handed on without building
// the value, anything else goes the generic way. Either way the text is the generic writer's.
TEST_F(Meetings, CompactTextIsTheGenericWritersText) {
  Json meeting = {{"id", "c"},
                  {"title", "ประชุม \"ทีม\"\tแท็บ\\ทับ\nบรรทัด 🎉"},
                  {"entries", Json::array({{{"id", "0-1"}, {"speaker", "ฉัน"}, {"t", 0}, {"text", "สวัสดี"}}})},
                  {"empty", Json::object()},
                  {"none", Json::array()},
                  {"big", 18446744073709551615ull},
                  {"negative", -42},
                  {"flags", {true, false, nullptr}}};
  ASSERT_TRUE(store::save_meeting(meeting));
  auto text = store::get_meeting_text("c");
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, json::compact(stored("c")));
  EXPECT_EQ(store::get_meeting_text("none").value(), std::nullopt);

  // Written by hand or by another program: the same text as the generic reader and writer give, or
  // the same error.
  std::vector<std::string> raws = {
           R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":0}})",
           R"({"a":1,"a":2})",
           R"({"a":"\u0e01\u0041"})",
           R"({"b":"x\/y"})",
           R"({"a":-0,"b":[-0.0,-0e1,-01]})",
           R"({"a":-0})",
           R"({"a":1.0,"b":1e2,"c":0.1})",
           R"({"a":18446744073709551616,"b":-9223372036854775809})",
           " [ 1 ,\n\t2 , {\"k\" : \"v w\"} ] \n",
           R"("text")",
           "\xEF\xBB\xBF{\"a\":1}",
           R"({"a":1} x)",
           R"({"a":)",
           "{\"a\":\"\xFF\"}",
           "",
  };
  // Nested as deep as the generic reader reads, and one level deeper, around a value and around none.
  for (size_t depth : {128, 129})
    for (std::string_view inside : {"", "1"}) raws.push_back(std::string(depth, '[') + std::string(inside) + std::string(depth, ']'));
  for (const std::string& raw : raws) {
    auto fast = store::compact_document(raw);
    auto generic = json::parse(raw);
    ASSERT_EQ(fast.has_value(), generic.has_value()) << raw;
    if (generic) EXPECT_EQ(*fast, json::compact(*generic)) << raw;
    else EXPECT_EQ(fast.error().full(), generic.error().full()) << raw;
  }
}

TEST_F(Meetings, ListingKeepsMeetingsWorthShowingNewestFirst) {
  auto line = Json::array({{{"text", "x"}}});
  ASSERT_TRUE(store::save_meeting({{"id", "empty-ended"}, {"status", "ended"}, {"startedAt", 9}}));
  ASSERT_TRUE(store::save_meeting({{"id", "null-summary"}, {"summary", nullptr}, {"startedAt", 5}}));
  ASSERT_TRUE(store::save_meeting({{"id", "live"}, {"status", "live"}, {"startedAt", 7}}));
  ASSERT_TRUE(store::save_meeting({{"id", "b-same"}, {"entries", line}, {"startedAt", 6}}));
  ASSERT_TRUE(store::save_meeting({{"id", "a-same"}, {"entries", line}, {"startedAt", 6}}));
  ASSERT_TRUE(store::save_meeting({{"id", "fraction"}, {"entries", line}, {"startedAt", 8.5}}));
  ASSERT_TRUE(store::save_meeting({{"id", "negative"}, {"entries", line}, {"startedAt", -3}}));
  ASSERT_TRUE(store::save_meeting({{"id", "no-lines"}, {"entries", Json::array()}, {"startedAt", 10}}));
  write_raw("garbage.json", "not json");
  write_raw("array.json", "[]");
  write_raw("empty-object.json", "{}");
  write_raw("left.json.tmp", R"({"id":"left","status":"live"})");
  write_raw("upper.JSON", R"({"id":"upper","status":"live"})");
  write_raw(".json", R"({"id":"hidden","status":"live"})");

  auto ids = [] {
    std::vector<std::string> out;
    for (const auto& meeting : store::list_meetings().value()) out.push_back(meeting["id"]);
    return out;
  };
  // Equal start times keep file-name order; fractional and negative start times sort as 0, last.
  EXPECT_EQ(ids(), (std::vector<std::string>{"live", "a-same", "b-same", "null-summary", "fraction", "negative"}));

  // The listing sees every change at the next call.
  ASSERT_TRUE(store::patch_meeting("negative", {{"startedAt", 100}}));
  ASSERT_TRUE(store::delete_meeting("live"));
  ASSERT_TRUE(store::patch_meeting("no-lines", {{"status", "live"}}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"negative", "no-lines", "a-same", "b-same", "null-summary", "fraction"}));
  EXPECT_EQ(store::list_meetings().value()[0]["startedAt"], 100);
  EXPECT_EQ(store::json_array(store::list_meeting_texts().value()).front(), '[');
}

// A meeting that the generic reader refuses (nested too deep, behind a byte-order mark, a number out
// of range) can be neither opened, saved nor recovered: no list may show it, however fast its reader.
TEST_F(Meetings, TheListsShowOnlyMeetingsThatCanBeRead) {
  // The document itself is the first level; the innermost array holds a value or nothing.
  auto nested = [](std::string id, size_t depth, std::string_view inside) {
    write_raw(id + ".json", R"({"id":")" + id + R"(","status":"live","x":)" + std::string(depth - 1, '[') +
                                std::string(inside) + std::string(depth - 1, ']') + "}");
  };
  nested("deep128", 128, "1");
  nested("empty128", 128, "");
  nested("deep129", 129, "1");
  nested("empty129", 129, "");
  write_raw("bom.json", "\xEF\xBB\xBF" R"({"id":"bom","status":"live"})");
  write_raw("huge.json", R"({"id":"huge","status":"live","x":1e400})");
  for (std::string_view id : {"deep128", "empty128"}) {
    EXPECT_TRUE(store::get_meeting(id)) << id;
    EXPECT_TRUE(store::get_meeting_text(id)) << id;
  }
  for (std::string_view id : {"deep129", "empty129", "bom", "huge"}) {
    EXPECT_FALSE(store::get_meeting(id)) << id;
    EXPECT_FALSE(store::get_meeting_text(id)) << id;
  }

  auto ids = [](const std::vector<store::MeetingText>& list) {
    std::vector<std::string> out;
    for (const auto& text : list) out.push_back(Json::parse(*text)["id"]);
    return out;
  };
  const std::vector<std::string> readable{"deep128", "empty128"};
  EXPECT_EQ(ids(store::list_meeting_texts().value()), readable);
  EXPECT_EQ(ids(store::list_listings().value()), readable);
}

// A delete between a writer's read and its write would be undone by that write.
TEST_F(Meetings, ADeletedMeetingStaysDeletedWhileOthersWriteIt) {
  for (int round = 0; round < 50; ++round) {
    const std::string id = "busy" + std::to_string(round);
    ASSERT_TRUE(store::save_meeting({{"id", id}, {"status", "ended"}, {"title", "t"}}));
    std::atomic<bool> deleted = false;
    std::thread writer([&] {
      // Patches until some time after the delete, as the sync or a refine still working on it would.
      for (int after = 0; after < 20; after += deleted ? 1 : 0) (void)store::patch_meeting(id, {{"n", after}});
    });
    std::this_thread::sleep_for(std::chrono::microseconds(200 + 37 * round));
    ASSERT_TRUE(store::delete_meeting(id));
    deleted = true;
    writer.join();
    EXPECT_FALSE(store::get_meeting(id).value()) << round;
  }
}

TEST_F(Meetings, SpokenCharactersIgnoreWhiteSpaceAndOddLines) {
  Json meeting = {{"entries", Json::array({{{"text", " ab c\u3000"}}, {{"text", "ผู้"}}, {{"text", 5}}, "x", {{"t", 1}}})}};
  EXPECT_EQ(store::spoken_chars(meeting), 6u);
  EXPECT_EQ(store::spoken_chars(Json::array()), 0u);
  EXPECT_EQ(store::spoken_chars({{"entries", "abc"}}), 0u);
}

TEST_F(Meetings, ConcurrentPatchesAllLandAndReadersSeeWholeFiles) {
  ASSERT_TRUE(store::save_meeting({{"id", "busy"}, {"status", "live"}}));
  std::atomic<bool> done = false;
  std::atomic<int> bad_reads = 0;
  std::thread reader([&] {
    auto path = test::test_data_dir() / "meetings" / "busy.json";
    while (!done) {
      auto bytes = files::read(path);
      if (!bytes || !json::parse(*bytes)) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(store::patch_meeting("busy", {{"member" + std::to_string(w), i}}));
    });
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  Json final = stored("busy");
  for (int w = 0; w < 8; ++w) EXPECT_EQ(final["member" + std::to_string(w)], 24) << w;
  EXPECT_EQ(bad_reads, 0);
}

}  // namespace
}  // namespace duvuzav
