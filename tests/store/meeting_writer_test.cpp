#include <gtest/gtest.h>

#include <format>
#include <fstream>
#include <functional>

#include "core/files.h"
#include "store/data_dir.h"
#include "store/meeting_writer.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

struct MeetingWriterTest : testing::Test {
  void SetUp() override { test::clear_data_dir(); }
  static std::string file(const std::string& id) { return files::read(store::meeting_path(id).value()).value(); }
  static Json stored(const std::string& id) { return *store::get_meeting(id).value(); }
  static store::Entry line(int n, std::string text = "") {
    if (text.empty()) text = std::format("line {} \"quoted\" ไทย\\", n);
    return {std::format("k{}-{}", n * 7, n), n % 2 ? "ฉัน" : "อีกฝ่าย", std::move(text), uint64_t(n) * 1000};
  }
  static Json members(const std::vector<store::Entry>& lines) {
    Json out = Json::array();
    for (const auto& entry : lines) out.push_back(store::to_document_json(entry));
    return out;
  }
};

// After every step the file is, byte for byte, what the generic writer writes of the expected document:
// the writer's own text of the lines may never drift from it.
TEST_F(MeetingWriterTest, EveryStepLeavesTheGenericWritersFile) {
  const Json whole = {{"app", "Zoom"}, {"entries", Json::array()}, {"startedAt", 5}, {"status", "live"},
                      {"title", "Zoom 1/2 09:30"}, {"url", ""}, {"zzz", {{"nested", {1, 2}}}}};
  ASSERT_TRUE(store::patch_meeting("m", whole, whole));
  store::MeetingWriter writer("m", whole);
  Json expected = whole;
  expected["id"] = "m";
  std::vector<store::Entry> lines;

  struct Step {
    const char* what;
    std::function<Result<void>()> run;
  } steps[] = {
      {"first line", [&] { lines.push_back(line(1)); return writer.append(lines.back()); }},
      {"second line", [&] { lines.push_back(line(2)); return writer.append(lines.back()); }},
      {"odd text", [&] { lines.push_back(line(3, "tab\there \u00e9 \x01 end")); return writer.append(lines.back()); }},
      {"taken back", [&] { lines.erase(lines.begin() + 1); return writer.set_lines(lines); }},
      {"member", [&] { expected["language"] = "en"; return writer.patch({{"language", "en"}}); }},
      {"after member", [&] { lines.push_back(line(4)); return writer.append(lines.back()); }},
      {"before them all", [&] { lines.insert(lines.begin(), line(6)); return writer.insert(0, lines.front()); }},
      {"between", [&] { lines.insert(lines.begin() + 2, line(7)); return writer.insert(2, lines[2]); }},
      {"after the one put between", [&] { lines.insert(lines.begin() + 3, line(8)); return writer.insert(3, lines[3]); }},
      {"at the end", [&] { lines.push_back(line(9)); return writer.insert(lines.size() - 1, lines.back()); }},
      {"all gone", [&] { lines.clear(); return writer.set_lines(lines); }},
      {"from empty", [&] { lines.push_back(line(5)); return writer.append(lines.back()); }},
  };
  for (auto& step : steps) {
    ASSERT_TRUE(step.run()) << step.what;
    expected["entries"] = members(lines);
    EXPECT_EQ(file("m"), json::pretty(expected)) << step.what;
  }
}

// The point of the writer: a new line does not read the meeting's file back, however long it is, nor
// where among the lines it goes.
TEST_F(MeetingWriterTest, ANewLineDoesNotReadTheFileAgain) {
  const Json whole = {{"entries", Json::array()}, {"status", "live"}};
  ASSERT_TRUE(store::patch_meeting("m", whole, whole));
  store::MeetingWriter writer("m", whole);
  std::vector<store::Entry> lines;
  for (int n = 0; n < 10; ++n) ASSERT_TRUE(writer.append(line(n)));
  const uint64_t reads = store::meeting_file_reads();
  for (int n = 10; n < 300; ++n) ASSERT_TRUE(n % 3 ? writer.append(line(n)) : writer.insert(size_t(n) / 2, line(n)));
  EXPECT_EQ(store::meeting_file_reads(), reads);
  EXPECT_EQ(stored("m")["entries"].size(), 300u);
}

// Someone else's write (a page's edit, a sync) or a deleted file is seen at the next line and kept, as
// the generic patch keeps it.
TEST_F(MeetingWriterTest, AnotherWriterOrAMissingFileIsHonoured) {
  const Json whole = {{"entries", Json::array()}, {"status", "live"}, {"title", "Zoom"}};
  ASSERT_TRUE(store::patch_meeting("m", whole, whole));
  store::MeetingWriter writer("m", whole);
  ASSERT_TRUE(writer.append(line(1)));
  ASSERT_TRUE(writer.append(line(2)));

  Json edited = stored("m");
  edited["title"] = "Budget";
  ASSERT_TRUE(store::save_meeting(edited));
  ASSERT_TRUE(writer.append(line(3)));
  Json after = stored("m");
  EXPECT_EQ(after["title"], "Budget");
  EXPECT_EQ(after["entries"], members({line(1), line(2), line(3)}));

  ASSERT_TRUE(store::delete_meeting("m"));
  ASSERT_TRUE(writer.append(line(4)));
  Json again = whole;
  again["id"] = "m";
  again["entries"] = members({line(1), line(2), line(3), line(4)});
  EXPECT_EQ(file("m"), json::pretty(again));

  // A summary that starts with a title line: every write applies the title rule, as a patch does.
  Json summarized = stored("m");
  summarized["summary"] = "Title: One\nTitle: Two\nrest";
  summarized["title"] = "";
  std::ofstream(store::meeting_path("m").value()) << json::pretty(summarized);
  ASSERT_TRUE(writer.append(line(5)));
  EXPECT_EQ(stored("m")["title"], "One");
  EXPECT_EQ(stored("m")["summary"], "Title: Two\nrest");
  ASSERT_TRUE(writer.append(line(6)));
  EXPECT_EQ(stored("m")["title"], "One");
  EXPECT_EQ(stored("m")["summary"], "rest");
  EXPECT_EQ(stored("m")["entries"].size(), 6u);
}

// The writes one meeting gets within a second while it records and stops: a page's save from a copy read
// before the last line, the recorder's next line, the stop and a late page save from a live copy. Every
// line, the page's edit and the stop survive each order.
TEST_F(MeetingWriterTest, APageSaveFromAnOlderCopyLosesNoLineNorTheStop) {
  const Json whole = {{"entries", Json::array()}, {"status", "live"}, {"title", "Zoom"}};
  ASSERT_TRUE(store::patch_meeting("m", whole, whole));
  store::MeetingWriter writer("m", whole);
  ASSERT_TRUE(writer.append(line(1)));
  Json page = stored("m");  // read before line 2
  ASSERT_TRUE(writer.append(line(2)));

  page["title"] = "Budget";
  ASSERT_TRUE(store::save_meeting(page));
  ASSERT_TRUE(writer.append(line(3)));
  EXPECT_EQ(stored("m")["title"], "Budget");
  EXPECT_EQ(stored("m")["entries"], members({line(1), line(2), line(3)}));

  // A page save after the last line, then the stop with every line.
  ASSERT_TRUE(store::save_meeting(page));
  const Json all = members({line(1), line(2), line(3)});
  ASSERT_TRUE(store::patch_meeting("m", Json{{"status", "ended"}, {"endedAt", 5000}, {"entries", all}}, whole));
  // A page that read the meeting while it was live saves after the stop.
  page["title"] = "Budget 2";
  ASSERT_TRUE(store::save_meeting(page));
  const Json after = stored("m");
  EXPECT_EQ(after["title"], "Budget 2");
  EXPECT_EQ(after["status"], "ended");
  EXPECT_EQ(after["endedAt"], 5000);
  EXPECT_EQ(after["entries"], all);
}

}  // namespace
}  // namespace duvuzav
