/*
 * Checks how cloud::apply_web_changes merges a page of web changes into stored meetings. It
 * updates the sync state passed in and answers how many meetings it rewrote. A change applies only
 * to a local, finished meeting whose stored fingerprint still equals the recorded one, and each
 * rewrite records the new fingerprint. The fixture's synced() stores a meeting and records it as
 * agreed, and after() applies one change to a fresh copy so every case starts clean.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "cloud/fingerprint.h"
#include "cloud/web_changes.h"
#include "core/files.h"
#include "store/meeting_lines.h"
#include "store/meeting_lock.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav::test {
namespace {

// The document with the members of `extra` set over its own.
Json with(Json base, const Json& extra) {
  base.update(extra);
  return base;
}

// A finished meeting with a local summary and model, two lines and one entry that is not an
// object. `extra` goes over the defaults and the id goes over both, so an id in `extra` never
// wins.
Json meeting(const std::string& id, const Json& extra = Json::object()) {
  return with(Json::parse(R"({"title": "Weekly", "status": "ended", "startedAt": 1000, "endedAt": 2000,
    "summary": "Local summary", "summaryModel": "Local model",
    "entries": [{"id": "0-1", "speaker": "A", "text": "hello", "t": 0},
                {"id": "5-2", "speaker": "B", "text": "hi", "t": 5}, "not a line"]})"),
              with(extra, {{"id", id}}));
}

struct WebChanges : ::testing::Test {
  void SetUp() override {
    test_data_dir();
    clear_data_dir();
  }

  // Answers the stored document; when the meeting is missing or unreadable it reports a failure
  // and answers null.
  Json stored(const std::string& id) {
    auto found = store::get_meeting(id);
    EXPECT_TRUE(found && *found) << id;
    return found && *found ? **found : Json();
  }
  // Stores the meeting and records it as agreed with the web.
  Json synced(const Json& document) {
    EXPECT_TRUE(store::save_meeting(document));
    std::string id = document["id"];
    state[id] = cloud::fingerprint(stored(id));
    return stored(id);
  }
  // Applies the changes against the fixture's state, which the call updates. A failure is reported
  // and then gives 999, so count checks fail too.
  uint64_t apply(Json::array_t changes) {
    auto applied = cloud::apply_web_changes(state, changes);
    EXPECT_TRUE(applied) << applied.error().full();
    return applied.value_or(999);
  }
  // Applies one change to a fresh copy of `local`; answers the stored result, or null when nothing
  // was applied.
  Json after(const Json& local, Json change) {
    // Clearing both the directory and the state keeps each case independent of the ones before it.
    clear_data_dir();
    state = Json::object();
    synced(local);
    change["id"] = local["id"];
    // When nothing is applied, the stored meeting must still equal `local`, so a zero count also
    // rules out a silent rewrite.
    if (apply({change}) == 0) {
      EXPECT_EQ(stored(local["id"]), local);
      return nullptr;
    }
    Json now = stored(local["id"]);
    // The recorded fingerprint must match what was actually stored, not what the web sent.
    EXPECT_EQ(state[local["id"].get<std::string>()], cloud::fingerprint(now));
    return now;
  }

  Json state = Json::object();
};

// Of the six named ids, only "agreed" takes the title. "edited" changed after it was agreed,
// "never" has no recorded fingerprint, "live" is still recording, "stale" has a recorded
// fingerprint that does not match, and "absent" has no local meeting. The malformed entries
// (array, no id, numeric id, path-like id, empty id, null) are passed over without failing the
// page. Apart from agreed's new fingerprint the state is unchanged, and an empty page applies
// nothing.
TEST_F(WebChanges, OnlyAgreedFinishedLocalMeetingsTakeChanges) {
  synced(meeting("agreed"));
  synced(meeting("edited"));
  ASSERT_TRUE(store::patch_meeting("edited", {{"title", "Mine"}}));
  ASSERT_TRUE(store::save_meeting(meeting("never")));
  synced(meeting("live", {{"status", "live"}}));
  state["stale"] = "0000";
  ASSERT_TRUE(store::save_meeting(meeting("stale")));
  Json before_state = state;
  std::map<std::string, Json> before;
  for (const char* id : {"edited", "never", "live", "stale"}) before[id] = stored(id);

  Json::array_t page;
  for (const char* id : {"edited", "never", "live", "stale", "absent", "agreed"})
    page.push_back({{"id", id}, {"title", "From the web"}});
  for (const char* odd : {R"(["agreed"])", R"({"title": "x"})", R"({"id": 7, "title": "x"})",
                          R"({"id": "../agreed", "title": "x"})", R"({"id": "", "title": "x"})", "null"})
    page.push_back(Json::parse(odd));

  EXPECT_EQ(apply(page), 1u);
  EXPECT_EQ(stored("agreed")["title"], "From the web");
  EXPECT_EQ(state["agreed"], cloud::fingerprint(stored("agreed")));
  EXPECT_NE(state["agreed"], before_state["agreed"]);
  for (const auto& [id, document] : before) EXPECT_EQ(stored(id), document) << id;
  EXPECT_FALSE(*store::get_meeting("absent"));  // the web never creates local meetings
  before_state.erase("agreed");
  state.erase("agreed");
  EXPECT_EQ(state, before_state);
  EXPECT_EQ(apply({}), 0u);
}

// A blank title is ignored and a title equal to the stored one writes nothing; any other title is
// taken as sent, trailing space included. A plain summary replaces the local one and sets the
// model to the fixed cloud label. A summaries value that is not an object is ignored, and an equal
// or blank summary writes nothing.
TEST_F(WebChanges, TitleAndPlainSummary) {
  Json local = meeting("m");
  EXPECT_TRUE(after(local, {{"title", " \t "}}).is_null());
  EXPECT_EQ(after(local, {{"title", "Budget "}})["title"], "Budget ");
  EXPECT_TRUE(after(local, {{"title", "Weekly"}}).is_null());  // already so: nothing written

  Json plain = after(local, {{"summary", "Web summary"}, {"summaries", "not an object"}});
  EXPECT_EQ(plain["summary"], "Web summary");
  EXPECT_EQ(plain["summaryModel"], "Duvuzav Cloud");
  EXPECT_TRUE(after(local, {{"summary", "Local summary"}}).is_null());
  EXPECT_TRUE(after(local, {{"summary", "  "}}).is_null());

  // The store takes the title from a summary's title line; the state records what was stored.
  Json titled = after(meeting("m", {{"title", "Zoom 5/3 14:07"}}), {{"summary", "Title: Budget\nNumbers"}});
  EXPECT_EQ(titled["title"], "Budget");
  EXPECT_EQ(titled["summary"], "Numbers");
}

// Each summary kind holds a text and an "at" time, and a web entry wins only with a later time. A
// web general at 5 therefore replaces the local one and becomes the plain summary, and since it
// names no model the cloud label is used. A web "actions" entry is added, with the local general
// written out in full beside it.
TEST_F(WebChanges, SummariesMergeByTime) {
  Json local = meeting("m");

  // The plain summary takes part as "general" from time 0; a later web "general" wins.
  Json web_general = after(local, {{"summaries", {{"general", {{"text", "Web"}, {"at", 5}}}}}});
  EXPECT_EQ(web_general["summary"], "Web");
  EXPECT_EQ(web_general["summaryModel"], "Duvuzav Cloud");
  EXPECT_EQ(web_general["summaries"], Json::parse(R"({"general": {"text": "Web", "at": 5}})"));

  Json other = after(local, {{"summaries", {{"actions", {{"text", "Do it"}, {"at", 1}}}}}});
  EXPECT_EQ(other["summary"], "Local summary");
  EXPECT_EQ(other["summaryModel"], "Local model");
  EXPECT_EQ(other["summaries"], Json::parse(R"({"actions": {"text": "Do it", "at": 1},
    "general": {"at": 0, "model": "Local model", "text": "Local summary"}})"));

  // Against a general dated 7, an equal time, a blank text and a non-object entry all write
  // nothing. 7.5 is later, so its text and model become the plain summary, and the change's own
  // summary member is ignored.
  Json dated = meeting("m", Json::parse(R"({"summary": "L", "summaryModel": "x",
    "summaries": {"general": {"text": "L", "at": 7, "model": "x", "extra": 1}}})"));
  EXPECT_TRUE(after(dated, {{"summaries", {{"general", {{"text", "W"}, {"at", 7}}}}}}).is_null());
  EXPECT_TRUE(after(dated, {{"summaries", {{"general", {{"text", " "}, {"at", 9}}}}}}).is_null());
  EXPECT_TRUE(after(dated, {{"summaries", {{"general", "W"}}}}).is_null());
  Json newer = after(dated, {{"summary", "ignored"},
                             {"summaries", {{"general", {{"text", "W"}, {"at", 7.5}, {"model", "gpt"}}}}}});
  EXPECT_EQ(newer["summary"], "W");
  EXPECT_EQ(newer["summaryModel"], "gpt");
}

// Renames apply one after another, so A→B then B→C makes both lines C. A new name keeps its
// trailing space. A blank target, a rename to itself, a pair with one name, a speaker not present
// and malformed pairs all write nothing. Line ids and the non-object entry stay in place.
TEST_F(WebChanges, SpeakerRenamesApplyInSequence) {
  struct Case {
    const char* renames;
    std::vector<Json> speakers;  // empty: nothing applied
  } cases[] = {
      {R"([["A", "B"], ["B", "C"]])", {"C", "C"}},
      {R"([["A", "Anna "]])", {"Anna ", "B"}},
      {R"([["A", "  "]])", {}},
      {R"([["A", "A"]])", {}},
      {R"([["A"]])", {}},
      {R"([["Z", "Y"]])", {}},
      {R"([[1, "X"], "A", null])", {}},
  };
  for (const auto& c : cases) {
    Json now = after(meeting("m"), {{"speakerRenames", Json::parse(c.renames)}});
    if (c.speakers.empty()) {
      EXPECT_TRUE(now.is_null()) << c.renames;
      continue;
    }
    ASSERT_FALSE(now.is_null()) << c.renames;
    EXPECT_EQ(now["entries"][0]["speaker"], c.speakers[0]) << c.renames;
    EXPECT_EQ(now["entries"][1]["speaker"], c.speakers[1]) << c.renames;
    EXPECT_EQ(now["entries"][0]["id"], "0-1");
    EXPECT_EQ(now["entries"][2], "not a line");
  }
}

// A refine holds the meeting's lock, having checked that the lines are unchanged, when the web's
// rename arrives. The sync thread must take the same lock, so it reads the meeting only after the
// refine has written. The refined lines no longer match the agreed fingerprint, so the rename is
// refused and the refine survives.
TEST_F(WebChanges, ARenameNeverUndoesARefineWrittenMeanwhile) {
  const Json live = synced(meeting("m"));
  const Json agreed = state;
  const Json refined = Json::parse(R"([{"id": "0-9", "speaker": "A", "text": "hello there, hi", "t": 0}])");
  const Json::array_t page = {{{"id", "m"}, {"speakerRenames", Json::parse(R"([["A", "Anna"]])")}}};

  Result<uint64_t> applied = 0;
  std::thread sync;
  {
    // The refine is in its locked write, its lines checked unchanged, when the web's rename comes in.
    auto lock = store::detail::meeting_lock("m");
    std::lock_guard guard(*lock);
    EXPECT_EQ(store::lines_fingerprint(stored("m")), store::lines_fingerprint(live));
    sync = std::thread([&] { applied = cloud::apply_web_changes(state, page); });
    // The sync holds a handle of the lock once it asks for it: whatever it read before, it read now.
    for (int i = 0; i < 10000 && lock.use_count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(store::detail::patch_locked("m", {{"entries", refined}, {"refined", true}}, Json()));
  }
  sync.join();

  ASSERT_TRUE(applied) << applied.error().full();
  EXPECT_EQ(*applied, 0u);
  Json now = stored("m");
  EXPECT_EQ(now["entries"], refined);
  EXPECT_EQ(now["refined"], true);
  // Still unagreed, so the next sync sends the refined lines to the web.
  EXPECT_EQ(state, agreed);
}

// 150 local questions at times 1..150 meet web ones at 151..160 plus duplicates and malformed
// records. q150 at 150.0 equals the held one, q150 at 1000.5 is a new record, and q160 sent twice
// is kept once. A non-string question and a string time are dropped. Sorted by time, the 161
// records lose the 61 oldest, leaving 62..160 and the 1000.5 record, with local answers intact.
TEST_F(WebChanges, QuestionsMergeSortAndKeepTheLatestHundred) {
  Json local = meeting("m");
  local["qa"] = Json::array();
  for (int i = 1; i <= 150; ++i) local["qa"].push_back({{"q", "q" + std::to_string(i)}, {"at", i}, {"a", "x"}});
  Json web = Json::array();
  for (int i = 151; i <= 160; ++i) web.push_back({{"q", "q" + std::to_string(i)}, {"at", i}});
  web.push_back({{"q", "q150"}, {"at", 150.0}});   // held already
  web.push_back({{"q", "q150"}, {"at", 1000.5}});  // same question, another time
  web.push_back({{"q", "q160"}, {"at", 160}});     // twice in the change
  web.push_back({{"q", 5}, {"at", 3}});
  web.push_back({{"q", "no time"}, {"at", "3"}});
  Json now = after(local, {{"qa", web}});
  ASSERT_EQ(now["qa"].size(), 100u);
  EXPECT_EQ(now["qa"].front()["at"], 62);
  EXPECT_EQ(now["qa"][0]["a"], "x");
  EXPECT_EQ(now["qa"][98]["q"], "q160");
  EXPECT_EQ(now["qa"].back(), Json::parse(R"({"q": "q150", "at": 1000.5})"));

  // Local records of any shape stay and sort as time 0; equal times keep local before web.
  Json odd = meeting("m", Json::parse(R"({"qa": ["junk", {"q": "a", "at": 2}]})"));
  // Worked order: c at -1 comes first, "junk" counts as 0, and web b at 2 follows local a at 2.
  Json merged = after(odd, {{"qa", Json::parse(R"([{"q": "b", "at": 2}, {"q": "c", "at": -1}])")}});
  EXPECT_EQ(merged["qa"], Json::parse(R"([{"q": "c", "at": -1}, "junk", {"q": "a", "at": 2}, {"q": "b", "at": 2}])"));
  // a at 2.0 equals the held a at 2, and an empty list adds nothing, so both cases write nothing.
  EXPECT_TRUE(after(odd, {{"qa", Json::parse(R"([{"q": "a", "at": 2.0}])")}}).is_null());
  EXPECT_TRUE(after(odd, {{"qa", Json::array()}}).is_null());
  // A local value that is an object rather than a list merges as if it were empty.
  EXPECT_EQ(cloud::merge_qa(Json::object(), Json::parse(R"([{"q": "a", "at": 1}])")),
            Json::parse(R"([{"q": "a", "at": 1}])"));
}

// Folder, tags, starred and highlights move as one group, and only when the web's orgAt is a
// number no lower than the local one. Absent, 0, 99.9 and the string "200" are refused, while
// 100.0 ties with 100 and wins. The group is then taken whole, so tags the web lacks are cleared,
// and orgAt becomes the web's. With no local orgAt, any numeric web time applies.
TEST_F(WebChanges, OrganisationFollowsTheLaterTime) {
  Json local = meeting("m", Json::parse(R"({"orgAt": 100, "folder": "L", "tags": ["l"], "starred": true})"));
  Json web = Json::parse(R"({"folder": "W", "starred": false, "highlights": [{"t": 5}]})");
  EXPECT_TRUE(after(local, web).is_null());
  EXPECT_TRUE(after(local, with(web, {{"orgAt", 0}})).is_null());
  EXPECT_TRUE(after(local, with(web, {{"orgAt", 99.9}})).is_null());
  EXPECT_TRUE(after(local, with(web, {{"orgAt", "200"}})).is_null());
  Json equal = after(local, with(web, {{"orgAt", 100.0}}));
  EXPECT_EQ(equal["folder"], "W");
  EXPECT_TRUE(equal["tags"].is_null());  // the web record has none: cleared
  EXPECT_EQ(equal["starred"], false);
  EXPECT_EQ(equal["highlights"], web["highlights"]);
  EXPECT_EQ(equal["orgAt"], 100.0);
  Json first = after(meeting("m"), {{"orgAt", 1}});
  EXPECT_EQ(first["orgAt"], 1);
}

// Every change here either equals what is stored or loses to it: the same title, summary and
// question, an earlier orgAt, a rename of an absent speaker, an entries list (not taken), and an
// equal orgAt with the same folder. The file's inode and the state must stay as they were, so the
// meeting was not written again.
TEST_F(WebChanges, AChangeThatChangesNothingWritesNothing) {
  synced(meeting("m", Json::parse(R"({"orgAt": 10, "folder": "F", "tags": null, "starred": null,
    "highlights": null, "qa": [{"q": "a", "at": 1}]})")));
  struct stat before {};
  ASSERT_EQ(::stat(store::meeting_path("m")->c_str(), &before), 0);
  Json agreed = state;
  EXPECT_EQ(apply({Json::parse(R"({"id": "m", "title": "Weekly", "summary": "Local summary", "orgAt": 5,
    "folder": "other", "qa": [{"q": "a", "at": 1}], "speakerRenames": [["Q", "R"]], "entries": []})"),
                   Json::parse(R"({"id": "m", "orgAt": 10, "folder": "F"})")}),
            0u);
  struct stat after {};
  ASSERT_EQ(::stat(store::meeting_path("m")->c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(state, agreed);
}

// Changes within one page apply in order to the meeting as the previous change left it, and each
// is checked against the fingerprint the previous one recorded. Both therefore count, and the
// second title stays.
TEST_F(WebChanges, LaterChangesOfAPageSeeTheStateOfEarlierOnes) {
  synced(meeting("m"));
  EXPECT_EQ(apply({{{"id", "m"}, {"title", "One"}}, {{"id", "m"}, {"title", "Two"}}}), 2u);
  EXPECT_EQ(stored("m")["title"], "Two");
  EXPECT_EQ(state["m"], cloud::fingerprint(stored("m")));
}

// The unreadable "broken" file stops the page with an error after "a" was applied and recorded,
// and "c", which comes after it, is left untouched.
TEST_F(WebChanges, AStoreFailureEndsThePageAfterWhatWasApplied) {
  synced(meeting("a"));
  synced(meeting("c"));
  state["broken"] = "whatever";
  ASSERT_TRUE(files::write(*store::meeting_path("broken"), "not json"));
  Json::array_t page = {{{"id", "a"}, {"title", "A2"}}, {{"id", "broken"}, {"title", "B2"}}, {{"id", "c"}, {"title", "C2"}}};
  auto applied = cloud::apply_web_changes(state, page);
  ASSERT_FALSE(applied);
  EXPECT_EQ(stored("a")["title"], "A2");
  EXPECT_EQ(state["a"], cloud::fingerprint(stored("a")));
  EXPECT_EQ(stored("c")["title"], "Weekly");
}

}  // namespace
}  // namespace duvuzav::test
