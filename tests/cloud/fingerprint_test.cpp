/*
 * Checks the meeting fingerprint: a hex SHA-256 digest of a canonical JSON array that holds only
 * the synced content of a meeting. Fixed meetings must give fixed digests, and a hand-written
 * canonical text pins the exact layout: sorted keys, no whitespace, and numbers written by their
 * kind and value. A table of edits shows which members count and which do not. The app name comes
 * from an explicit app member or from an automatic title; the sync state file falls back to an
 * empty object when unreadable and keeps other members through a write.
 */
#include <gtest/gtest.h>

#include "cloud/fingerprint.h"
#include "cloud/sync_state.h"
#include "core/files.h"
#include "store/data_dir.h"
#include "support/fakes.h"

namespace duvuzav::test {
namespace {

// Thai text, escapes, nested objects in any key order, integers and floats of every layout, and the
// members that must not count (platform, startedAt, status, language, summaryModel, id).
constexpr const char* THAI_MEETING = R"({
  "id": "desktop-abc", "platform": "zoom", "startedAt": 1709618400000, "status": "ended",
  "language": "th", "summaryModel": "Claude",
  "title": "Zoom 5/3 14:07", "summary": "สรุปการประชุม\nบรรทัดสอง", "endedAt": 1709622000000,
  "entries": [{"t": 0, "text": "สวัสดี \"ครับ\" \\ \u0001", "speaker": "ฉัน", "id": "0-1"},
              {"speaker": "ผู้เข้าประชุม", "id": "1a-2", "t": 1234, "text": "tab\there\/ok"}],
  "summaries": {"general": {"text": "x", "model": "m", "at": 1.5}, "action": {"text": "y", "at": 1709622000001}},
  "folder": "งาน", "tags": ["a", "ข"], "starred": true,
  "highlights": [{"whole": 1e2, "small": 1e-3, "tiny": 1e-5, "micro": 0.000001, "big": 1e15,
                  "huge": 10000000000000000.0, "note": null}],
  "orgAt": 1e21, "qa": [{"q": "แรก", "at": 5}, {"q": "?", "at": -2.5e-7}]
})";

// The text each fixture digests, written out by hand; the digests were taken from it with sha256sum.
constexpr const char* THAI_CANONICAL =
    R"(["Zoom 5/3 14:07","สรุปการประชุม\nบรรทัดสอง",1709622000000,)"
    R"([{"id":"0-1","speaker":"ฉัน","t":0,"text":"สวัสดี \"ครับ\" \\ \u0001"},)"
    R"({"id":"1a-2","speaker":"ผู้เข้าประชุม","t":1234,"text":"tab\there/ok"}],"Zoom",)"
    R"({"action":{"at":1709622000001,"text":"y"},"general":{"at":1.5,"model":"m","text":"x"}},)"
    R"(["งาน",["a","ข"],true,[{"big":1000000000000000.0,"huge":1e16,"micro":1e-6,"note":null,)"
    R"("small":0.001,"tiny":0.00001,"whole":100.0}],1e21,2,-2.5e-7]])";

// The last three cases are not meetings (null, an array, an empty object) and all give the same
// all-null digest.
TEST(Fingerprint, FixedMeetingsGiveTheDigestsComputedElsewhere) {
  struct Case {
    const char* meeting;
    const char* digest;
  } cases[] = {
      {THAI_MEETING, "cc8987ffda3ac4cb7ebaea1411d6bda079402794964ee5196e28497df293d176"},
      // [null,"s",null,null,"  Teams ",null,[null,null,null,null,null,0,null]]
      {R"({"app": "  Teams ", "summary": "s", "qa": [], "platform": "teams"})",
       "220c67e2e460a9e83d032a05f8c9330cfe4b5e3523b198e6263327da360ec902"},
      // [null,null,null,null,null,null,[null,null,null,null,null,null,null]]
      {"null", "0f75cce287184b1371c9a2b61d618e7e0929d4f8fdd0e63f0ece0f019c2794e6"},
      {R"(["title", "summary"])", "0f75cce287184b1371c9a2b61d618e7e0929d4f8fdd0e63f0ece0f019c2794e6"},
      {"{}", "0f75cce287184b1371c9a2b61d618e7e0929d4f8fdd0e63f0ece0f019c2794e6"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::fingerprint(Json::parse(c.meeting)), c.digest) << c.meeting;

  Json thai = Json::parse(THAI_MEETING);
  // The expected content in order: title, summary, endedAt, entries, the app taken from the title,
  // summaries, then folder, tags, starred, highlights, orgAt, the number of questions (2) and the
  // last question's time.
  Json content = {thai["title"], thai["summary"], thai["endedAt"], thai["entries"], "Zoom", thai["summaries"],
                  Json::array({thai["folder"], thai["tags"], thai["starred"], thai["highlights"], thai["orgAt"], 2,
                               thai["qa"][1]["at"]})};
  // Float layout in THAI_CANONICAL: 1e2 becomes 100.0, 1e-3 becomes 0.001, 1e-5 becomes 0.00001,
  // 0.000001 becomes 1e-6, 1e15 keeps all its digits with ".0", and 1e16 switches to exponent
  // form.
  EXPECT_EQ(cloud::canonical_json(content), THAI_CANONICAL);
}

// An edit counts only when it changes what is synced: "1000000000000000000000.0" is the same value
// as 1e21 and does not count, while a float in place of an integer does.
TEST(Fingerprint, OnlyTheSyncedContentCounts) {
  const Json base = Json::parse(THAI_MEETING);
  const std::string agreed = cloud::fingerprint(base);
  struct Case {
    const char* what;
    void (*edit)(Json&);
    bool changes;
  } cases[] = {
      {"platform", [](Json& m) { m["platform"] = "teams"; }, false},
      {"startedAt", [](Json& m) { m["startedAt"] = 1; }, false},
      {"status", [](Json& m) { m["status"] = "live"; }, false},
      {"summaryModel", [](Json& m) { m.erase("summaryModel"); }, false},
      {"same number, other spelling", [](Json& m) { m["orgAt"] = Json::parse("1000000000000000000000.0"); }, false},
      {"folder", [](Json& m) { m["folder"] = "อื่น"; }, true},
      {"line id", [](Json& m) { m["entries"][0]["id"] = "0-9"; }, true},
      {"last question time", [](Json& m) { m["qa"][1]["at"] = 6; }, true},
      {"question count", [](Json& m) { m["qa"].push_back("x"); }, true},
      {"app from the title", [](Json& m) { m["title"] = "Teams 5/3 14:07"; }, true},
      {"an explicit app equal to the title's", [](Json& m) { m["app"] = "Zoom"; }, false},
      {"float for integer", [](Json& m) { m["endedAt"] = 1709622000000.0; }, true},
  };
  for (const auto& c : cases) {
    Json meeting = base;
    c.edit(meeting);
    EXPECT_EQ(cloud::fingerprint(meeting) != agreed, c.changes) << c.what;
  }
}

// An automatic title is a name, spaces, day/month of one or two ASCII digits, a space and
// hour:minute, with nothing after; extra spaces before the date are trimmed from the name, as
// "Google Meet" shows.
TEST(Fingerprint, MeetingAppFromAppOrAutomaticTitle) {
  struct Case {
    const char* meeting;
    std::optional<std::string> app;
  } cases[] = {
      {R"({"title": "Zoom 5/3 14:07"})", "Zoom"},
      {R"({"title": "Google Meet  12/11 9:05"})", "Google Meet"},
      {R"({"title": "ประชุมทีม 1/1 0:00"})", "ประชุมทีม"},
      {R"({"title": "Weekly 1/2/3 10:00"})", std::nullopt},
      {R"({"title": "Zoom 123/3 14:07"})", std::nullopt},
      {R"({"title": "Zoom 5/3 14:07 "})", std::nullopt},
      {R"({"title": "Zoom 5/3 14:7:1"})", std::nullopt},
      {R"({"title": "5/3 14:07"})", std::nullopt},
      {R"({"title": "  5/3 14:07"})", std::nullopt},
      {R"({"title": "Zoom ๕/3 14:07"})", std::nullopt},  // Thai digits are not ASCII digits
      {R"({"title": 5})", std::nullopt},
      {R"({"app": "  ", "title": "Zoom 5/3 14:07"})", "Zoom"},
      {R"({"app": " Teams ", "title": "Zoom 5/3 14:07"})", " Teams "},
      {R"({"app": 7, "title": "x"})", std::nullopt},
      {R"("Zoom 5/3 14:07")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::meeting_app(Json::parse(c.meeting)), c.app) << c.meeting;
}

// Missing, non-object, non-JSON, BOM-prefixed and empty files all read as an empty object.
TEST(SyncState, UnreadableStateIsEmptyAndOtherShapesSurviveAWrite) {
  test_data_dir();
  clear_data_dir();
  auto path = cloud::sync_state_path();
  EXPECT_EQ(path, store::data_dir() / "cloud-sync.json");
  EXPECT_EQ(cloud::read_sync_state(), Json::object());  // missing
  for (const char* stored : {"[1,2]", "not json", "\xEF\xBB\xBF{}", ""}) {
    ASSERT_TRUE(files::write(path, stored));
    EXPECT_EQ(cloud::read_sync_state(), Json::object()) << stored;
  }
  // Values that are not fingerprints and "~" members survive; the write is indented by two spaces,
  // keys sorted, with no trailing newline.
  ASSERT_TRUE(files::write(path, R"({"a":"f1","b":[1],"~webSince":12,"~other":{"x":null}})"));
  Json state = cloud::read_sync_state();
  state["c"] = "f3";
  ASSERT_TRUE(cloud::write_sync_state(state));
  EXPECT_EQ(*files::read(path), "{\n  \"a\": \"f1\",\n  \"b\": [\n    1\n  ],\n  \"c\": \"f3\",\n  \"~other\": {\n"
                                "    \"x\": null\n  },\n  \"~webSince\": 12\n}");
}

}  // namespace
}  // namespace duvuzav::test
