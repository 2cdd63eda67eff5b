/*
 * Tests the meeting listing and search. A fast text reader and a generic JSON reader must derive
 * the same listing from each stored document, listings must match the full meeting list in content
 * and order, and search counts matches per field after case folding. Each test starts from an
 * empty data folder, and write_raw puts bytes straight into the meetings folder without going
 * through save_meeting. listed_ids and hits_of read back through list_listings and
 * search_meetings; hits_of returns 0 for a meeting the search does not report.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <format>

#include "store/listing.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

struct Listing : testing::Test {
  void SetUp() override { test::clear_data_dir(); }
  static void write_raw(const std::string& name, const std::string& bytes) {
    std::ofstream(test::test_data_dir() / "meetings" / name) << bytes;
  }
  static std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& text : store::list_listings().value()) ids.push_back(Json::parse(*text).value("id", "?"));
    return ids;
  }
  static uint64_t hits_of(std::string_view query, std::string_view id) {
    for (const auto& hit : store::search_meetings(query).value())
      if (hit.id == id) return hit.matches;
    return 0;
  }
};

// The fast reader and the generic one agree on every document: what is kept, its place in the list,
// the listing and the search text.
TEST_F(Listing, FastAndGenericReadersAgree) {
  // The set covers duplicate keys, wrong types, out-of-range numbers, escapes, odd spacing, broken
  // JSON and invalid UTF-8, all cases where a hand-written reader could part ways with the parser.
  const char* documents[] = {
      R"({"id":"a","startedAt":5,"entries":[{"id":"1","speaker":"Anna","text":"Budget","t":1200}],"title":"Q3"})",
      R"({"id":"b","status":"live","entries":[]})",
      R"({"id":"c","summary":null})",
      R"({"id":"d","status":"ended","entries":[]})",
      R"({})",
      R"([1,2])",
      R"("text")",
      R"({"id":"e","startedAt":5.0,"summary":"x"})",
      R"({"id":"f","startedAt":-3,"summary":"x"})",
      R"({"id":"g","startedAt":18446744073709551615,"summary":"x"})",
      R"({"id":"h","startedAt":"soon","summary":"x"})",
      R"({"id":"i","title":"one","title":"two","entries":[{"text":"a","text":"b","t":1,"t":7}],"summary":"s"})",
      R"({"id":7,"entries":[1,null,[],{"text":5,"speaker":null}],"summary":"s"})",
      R"({"id":"j","entries":[{"t":"late"}],"title":"\"q\" \\ \n \u0001 \u00e9 ΟΔΟΣ İ 😀","summary":"## งาน\n- [ ] x"})",
      R"({"id":"k","entries":"not a list","status":"live","nested":{"entries":[1]},"listing":{"mine":true}})",
      R"({"id":"l","entries":[{"text":"ok","t":3}] ,  "summary":"x"  ,"qa":[{"q":"?","a":"!"}]})",
      R"({"id":"m","startedAt":123456789012345678901234567890,"status":"live"})",  // refused by the fast reader
      R"({"id":"n","summary":"x")",                                               // not JSON
      "{\"id\":\"o\",\"summary\":\"\xff\"}",                                       // not UTF-8
  };
  for (std::string_view text : documents) {
    auto fast = store::listed_from_text(text);
    auto generic = store::listed_from_json_text(text);
    EXPECT_EQ(fast.kept, generic.kept) << text;
    EXPECT_EQ(fast.started_at, generic.started_at) << text;
    EXPECT_EQ(fast.id, generic.id) << text;
    EXPECT_EQ(fast.haystack, generic.haystack) << text;
    if (fast.kept) {
      // Listings are compared as parsed JSON, so member order and spacing may differ between the
      // readers.
      EXPECT_EQ(Json::parse(fast.listing), Json::parse(generic.listing)) << text;
    }
  }

  auto a = store::listed_from_text(documents[0]);
  EXPECT_EQ(Json::parse(a.listing),
            Json::parse(R"({"id":"a","startedAt":5,"title":"Q3","listing":{"lines":1,"lastT":1200}})"));
  auto i = store::listed_from_text(documents[11]);
  // With duplicate keys the last value wins: title two and t 7.
  EXPECT_EQ(Json::parse(i.listing)["title"], "two");
  EXPECT_EQ(Json::parse(i.listing)["listing"], Json::parse(R"({"lines":1,"lastT":7})"));
  // A member of the document named like the listing's own is overridden by it.
  EXPECT_EQ(Json::parse(store::listed_from_text(documents[14]).listing)["listing"],
            Json::parse(R"({"lines":0,"lastT":0})"));
  // A startedAt beyond 64 bits becomes 0 without the meeting being dropped, while the largest
  // 64-bit value is kept as is.
  EXPECT_EQ(store::listed_from_text(documents[16]).started_at, 0u);
  EXPECT_TRUE(store::listed_from_text(documents[16]).kept);
  EXPECT_EQ(store::listed_from_text(documents[9]).started_at, 18446744073709551615u);
}

TEST_F(Listing, CaseFoldingAsThePagesDoIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"Budget BUDGET", "budget budget"},
      {"งบประมาณ Q3", "งบประมาณ q3"},
      {"İstanbul", "i\u0307stanbul"},
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},
      {"ÉCOLE", "école"},
  };
  // İ folds to i plus a combining dot, so a folded string can be longer than its input.
  for (const auto& [text, folded] : cases) EXPECT_EQ(store::fold_case(text), folded) << text;
}

TEST_F(Listing, SameMeetingsAndOrderAsTheFullList) {
  ASSERT_TRUE(store::save_meeting({{"id", "old"}, {"startedAt", 1}, {"summary", "s"}}));
  ASSERT_TRUE(store::save_meeting({{"id", "new"}, {"startedAt", 9}, {"entries", {{{"text", "x"}, {"t", 5}}}}}));
  ASSERT_TRUE(store::save_meeting({{"id", "tie-b"}, {"startedAt", 4}, {"status", "live"}}));
  ASSERT_TRUE(store::save_meeting({{"id", "tie-a"}, {"startedAt", 4}, {"status", "live"}}));
  ASSERT_TRUE(store::save_meeting({{"id", "empty"}, {"startedAt", 10}, {"status", "ended"}}));
  write_raw("broken.json", "{");
  write_raw("other.txt", R"({"id":"x","summary":"s"})");
  std::vector<std::string> full;
  for (const auto& meeting : store::list_meetings().value()) full.push_back(meeting["id"]);
  EXPECT_EQ(listed_ids(), full);
  // Newest startedAt comes first, and ties go by id ascending. The ended meeting with no entries
  // or summary, the broken file and the .txt file are left out.
  EXPECT_EQ(full, (std::vector<std::string>{"new", "tie-a", "tie-b", "old"}));

  // Changes are seen at once: a new summary, a removed file, a new meeting.
  ASSERT_TRUE(store::save_meeting({{"id", "old"}, {"startedAt", 1}, {"summary", "changed"}}));
  // The re-saved old meeting is the oldest, so it is last, and its new summary shows without any
  // reload.
  EXPECT_EQ(Json::parse(*store::list_listings().value().back())["summary"], "changed");
  EXPECT_GT(hits_of("CHANGED", "old"), 0u);
  ASSERT_TRUE(store::delete_meeting("new"));
  ASSERT_TRUE(store::save_meeting({{"id", "newest"}, {"startedAt", 20}, {"summary", "s"}}));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"newest", "tie-a", "tie-b", "old"}));
  // The deleted meeting gets no hits.
  EXPECT_EQ(hits_of("x", "new"), 0u);
}

TEST_F(Listing, SearchCountsMatchesFieldByField) {
  Json lines = Json::array();
  lines.push_back({{"speaker", "Budget owner"}, {"text", "the budget is fine, BUDGET!"}, {"t", 0}});
  lines.push_back({{"speaker", "ฉัน"}, {"text", "งบประมาณ งบ"}, {"t", 1}});
  lines.push_back({{"speaker", "é"}, {"text", "ab"}, {"t", 2}});
  lines.push_back({{"text", 42}});
  ASSERT_TRUE(store::save_meeting(
      {{"id", "m"}, {"title", "Budget review"}, {"summary", "- budget approved\nc"}, {"entries", lines}}));
  ASSERT_TRUE(store::save_meeting({{"id", "aaaa"}, {"title", "aaaa"}, {"summary", "s"}}));
  write_raw("no-id.json", R"({"title":"budget","summary":"s"})");
  // Queries are folded like the text, so BUDGET and É count the same as their lower-case forms. A
  // text holding a number is not searched, and an empty query counts nothing.
  const std::tuple<const char*, const char*, uint64_t> cases[] = {
      {"budget", "m", 5},    // title, summary, text twice, speaker
      {"BUDGET", "m", 5},
      {"งบ", "m", 2},
      {"aa", "aaaa", 2},     // matches do not overlap
      {"bc", "m", 0},        // "ab" then "c" are two fields
      {"cb", "m", 0},
      {"ก", "m", 0},         // its byte sits inside the stored form of "é"
      {"é", "m", 1},
      {"É", "m", 1},
      {"42", "m", 0},
      {"", "m", 0},
  };
  for (const auto& [query, id, count] : cases) EXPECT_EQ(hits_of(query, id), count) << query;
  for (const auto& hit : store::search_meetings("budget").value()) EXPECT_FALSE(hit.id.empty());
  // The file without an id is never returned, so only m matches budget.
  EXPECT_EQ(store::search_meetings("budget").value().size(), 1u);
}

TEST_F(Listing, SearchTextsAreBuiltInTheBackgroundAfterAList) {
  for (int m = 0; m < 80; ++m)
    ASSERT_TRUE(store::save_meeting(
        {{"id", std::format("m{:02}", m)}, {"startedAt", m}, {"entries", {{{"text", "hello"}, {"t", 1}}}}}));
  // This list starts the background warm-up of search texts for all 80 meetings.
  ASSERT_EQ(store::list_listings().value().size(), 80u);
  // Whether the warm-up has finished or not, a search sees every meeting.
  EXPECT_EQ(store::search_meetings("HELLO").value().size(), 80u);
  ASSERT_TRUE(store::save_meeting({{"id", "m05"}, {"startedAt", 5}, {"entries", {{{"text", "bye"}, {"t", 1}}}}}));
  // Re-saving m05 replaces its search text: hello now matches 79 meetings and bye matches m05
  // alone.
  EXPECT_EQ(store::search_meetings("hello").value().size(), 79u);
  EXPECT_EQ(store::search_meetings("bye").value().size(), 1u);
}

}  // namespace
}  // namespace duvuzav
