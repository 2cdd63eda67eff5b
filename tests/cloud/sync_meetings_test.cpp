/*
 * Drives the workspace sync of meetings against the fake service. A run first asks the account
 * whether workspace sync is on. It then pushes meetings whose synced content changed, in batches,
 * asks the service to delete web copies of meetings gone locally, and pulls web changes page by
 * page into local meetings. The sync state maps each agreed meeting id to its fingerprint and
 * keeps the pull position under "~webSince", and the tests read it to see what was recorded after
 * successes and partial failures. The Sync fixture signs in and turns workspace sync on for every
 * test.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <format>
#include <set>
#include <thread>

#include "cloud/fingerprint.h"
#include "cloud/request.h"
#include "cloud/sync_state.h"
#include "cloud/workspace_sync.h"
#include "cloud_test.h"
#include "core/files.h"
#include "store/data_dir.h"
#include "store/meetings.h"

namespace duvuzav::test {
namespace {

using namespace std::chrono_literals;

// Builds a finished two-line meeting that ends one minute after it starts. The members of `extra`
// replace or add to the defaults, which is how tests give it a live status, a folder or even a
// numeric id.
Json meeting(const std::string& id, uint64_t started_at, const Json& extra = Json::object()) {
  Json document = {{"id", id},
                   {"title", "Zoom 5/3 14:07"},
                   {"platform", "zoom"},
                   {"status", "ended"},
                   {"startedAt", started_at},
                   {"endedAt", started_at + 60000},
                   {"entries", Json::parse(R"([{"id": "0-1", "speaker": "ฉัน", "text": "สวัสดีครับ", "t": 0},
                                              {"id": "2s-2", "speaker": "ผู้เข้าประชุม", "text": "hello", "t": 1000}])")}};
  document.update(extra);
  return document;
}

// The one application handle of this test process (the slot is set once).
std::shared_ptr<RecordingAppHandle> windows() {
  // Made on the first call and registered with cloud::set_app. Every later call answers the same
  // handle, because the slot keeps the first handle it was given, as the merge test checks.
  static auto handle = [] {
    auto made = std::make_shared<RecordingAppHandle>();
    cloud::set_app(made);
    return made;
  }();
  return handle;
}

struct Sync : CloudTest {
  void SetUp() override {
    CloudTest::SetUp();
    sign_in();
    service.set_workspace_sync(true);
  }
  void save(const Json& document) { ASSERT_TRUE(store::save_meeting(document)); }
  // Writes the file under the meetings folder directly, so the file name need not match the id.
  // This lets tests place meetings with ids such as "~bookkeeping", an empty id or a numeric id.
  void save_raw(const std::string& file, const Json& document) {
    ASSERT_TRUE(files::write(store::data_dir() / "meetings" / file, document.dump()));
  }
  // Answers how many meetings one run pushed. A failure is reported and then gives 999, so a
  // failed run also fails any count check.
  uint64_t run() {
    auto sent = cloud::sync_meetings();
    EXPECT_TRUE(sent) << sent.error().full();
    return sent.value_or(999);
  }
  // Matches on method and path only, so query strings such as since= do not split one route.
  std::vector<RecordedRequest> sent_to(const std::string& route) {
    std::vector<RecordedRequest> out;
    for (auto& request : service.requests())
      if (request.method + " " + request.path() == route) out.push_back(request);
    return out;
  }
  // The ids of every pushed record, batch by batch.
  std::vector<std::vector<std::string>> pushed_batches() {
    std::vector<std::vector<std::string>> out;
    for (const auto& request : sent_to("POST /sync/meetings")) {
      out.emplace_back();
      for (const auto& record : Json::parse(request.body)["meetings"]) out.back().push_back(record["id"]);
    }
    return out;
  }
};

// A run does nothing without a session. It sends only the account request when workspaceSync is
// anything but the boolean true: false, absent, the string "true", the number 1, an array, or text
// that is not JSON. None of these runs writes a state file. An error answer to the account request
// fails the run with the service's error text.
TEST_F(Sync, NothingHappensWithoutSessionOrWorkspaceSwitch) {
  save(meeting("a", 1));
  cloud::forget();
  EXPECT_EQ(run(), 0u);
  EXPECT_TRUE(service.requests().empty());

  sign_in();
  for (const char* account : {R"({"workspaceSync": false})", R"({})", R"({"workspaceSync": "true"})",
                              R"({"workspaceSync": 1})", R"([true])", "oops"}) {
    service.clear_requests();
    service.answer("GET /me", Reply::json(200, account));
    EXPECT_EQ(run(), 0u) << account;
    ASSERT_EQ(service.requests().size(), 1u) << account;
    EXPECT_EQ(service.requests()[0].target, "/me");
  }
  EXPECT_FALSE(files::exists(cloud::sync_state_path()));

  service.answer("GET /me", Reply::json(500, R"({"error": "ระบบขัดข้อง"})"));
  auto failed = cloud::sync_meetings();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "ระบบขัดข้อง");
}

// Eight files are on disk but only three are pushed. The ones skipped are the live meeting, the
// one whose entries list is empty and which has no summary, and the three written raw with ids
// "~bookkeeping", "", and 5. Records go newest startedAt first: 2000, 1500, 1000.
TEST_F(Sync, PushesWhatChangedLocallyAndNothingElse) {
  save(meeting("older", 1000, {{"folder", "งาน"}, {"qa", Json::array()}}));
  save(meeting("newer", 2000, {{"app", "Teams"}}));
  save({{"id", "summary-only"}, {"summary", "สรุป"}, {"startedAt", 1500}});
  save(meeting("recording", 3000, {{"status", "live"}}));
  save({{"id", "empty"}, {"entries", Json::array()}, {"title", "nothing said"}});
  save_raw("odd1.json", meeting("~bookkeeping", 1));
  save_raw("odd2.json", meeting("", 1));
  save_raw("odd3.json", meeting("x", 1, {{"id", 5}}));

  EXPECT_EQ(run(), 3u);
  ASSERT_EQ(pushed_batches(), (std::vector<std::vector<std::string>>{{"newer", "summary-only", "older"}}));
  Json records = Json::parse(sent_to("POST /sync/meetings")[0].body)["meetings"];
  // Every record carries exactly these keys, whatever the meeting holds, so absent ones are sent
  // as null. Status is not among them, and line ids are dropped from the entries.
  const std::set<std::string> keys = {"app",    "endedAt", "entries", "folder",   "highlights", "id",
                                      "lang",   "orgAt",   "platform", "qa",      "starred",    "startedAt",
                                      "summaries", "summary", "tags", "title", "updatedAt"};
  for (const auto& record : records) {
    std::set<std::string> own;
    for (const auto& [key, value] : record.items()) own.insert(key);
    EXPECT_EQ(own, keys) << record["id"];
    EXPECT_EQ(record["updatedAt"], records[0]["updatedAt"]);  // one push time per run
  }
  Json newer = records[0];
  EXPECT_EQ(newer["app"], "Teams");
  EXPECT_EQ(newer["entries"], Json::parse(R"([{"speaker": "ฉัน", "text": "สวัสดีครับ", "t": 0},
                                              {"speaker": "ผู้เข้าประชุม", "text": "hello", "t": 1000}])"));
  EXPECT_EQ(newer["lang"], "th");  // "สวัสดีครับ hello": 5 letters against 10 Thai characters
  EXPECT_TRUE(newer["folder"].is_null());
  // The platform "zoom" gives the app "Zoom" when the meeting names no app, while "newer" keeps
  // its own "Teams". The summary-only meeting has no platform and gets a null app.
  EXPECT_EQ(records[2]["app"], "Zoom");
  EXPECT_EQ(records[2]["folder"], "งาน");
  EXPECT_EQ(records[2]["qa"], Json::array());
  EXPECT_EQ(records[1]["entries"], Json::array());
  // With no entries, its lang still comes out "th"; its only text is its Thai summary.
  EXPECT_EQ(records[1]["lang"], "th");
  EXPECT_TRUE(records[1]["app"].is_null());

  // Each pushed meeting's fingerprint is recorded as it is stored, and nothing is recorded for the
  // live one.
  Json state = cloud::read_sync_state();
  for (const char* id : {"older", "newer", "summary-only"})
    EXPECT_EQ(state[id], cloud::fingerprint(**store::get_meeting(id))) << id;
  EXPECT_FALSE(state.contains("recording"));
  EXPECT_TRUE(sent_to("POST /sync/delete").empty());

  // Unchanged, or changed only outside the synced content: nothing goes.
  service.clear_requests();
  // Changing platform, status and startedAt alone leaves the fingerprint unchanged, so the run
  // pushes nothing. A folder change does count, and the web copy receives the new folder.
  ASSERT_TRUE(store::patch_meeting("older", {{"platform", "teams"}, {"status", "done"}, {"startedAt", 900}}));
  EXPECT_EQ(run(), 0u);
  EXPECT_TRUE(pushed_batches().empty());
  ASSERT_TRUE(store::patch_meeting("older", {{"folder", "อื่น"}}));
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(pushed_batches(), (std::vector<std::vector<std::string>>{{"older"}}));
  EXPECT_EQ(service.web_meetings()["older"]["folder"], "อื่น");
}

// 45 meetings go out in batches of 20, 20 and 5, ordered by descending startedAt. After the run
// the state holds 45 fingerprints.
TEST_F(Sync, BatchesOfTwentyEachRecordedWhenConfirmed) {
  for (int i = 0; i < 45; ++i) save(meeting(std::format("m{:02}", i), 1000 + i));
  EXPECT_EQ(run(), 45u);
  auto batches = pushed_batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 20u);
  EXPECT_EQ(batches[1].size(), 20u);
  EXPECT_EQ(batches[2].size(), 5u);
  EXPECT_EQ(batches[0][0], "m44");  // newest first
  EXPECT_EQ(batches[2][4], "m00");
  EXPECT_EQ(cloud::read_sync_state().size(), 46u);  // and "~webSince"

  // A failing second batch: the first one's fingerprints are kept, the run fails.
  clear_data_dir();
  sign_in();
  service.clear_requests();
  for (int i = 0; i < 45; ++i) save(meeting(std::format("m{:02}", i), 1000 + i));
  std::atomic<int> batch = 0;
  // Only the second batch is refused. The first batch (m44 down to m25) is recorded, m24 opens the
  // refused batch and is not recorded, and the 21 entries are those 20 plus "~webSince".
  service.on("POST /sync/meetings", [&](const RecordedRequest&) {
    return ++batch == 2 ? Reply::json(503, "") : Reply::json(200, "{}");
  });
  auto failed = cloud::sync_meetings();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "HTTP 503 Service Unavailable");
  Json state = cloud::read_sync_state();
  EXPECT_TRUE(state.contains("m44"));
  EXPECT_TRUE(state.contains("m25"));
  EXPECT_FALSE(state.contains("m24"));
  EXPECT_EQ(state.size(), 21u);
}

// The state lists 150 "gone-" ids with no local meeting, the live "a-recording" as agreed, and
// "kept" with a fingerprint that differs from its own. That makes 153 entries with "~webSince".
TEST_F(Sync, WebCopiesOfMeetingsGoneLocallyAreDeletedAHundredAtATime) {
  save(meeting("kept", 5));
  save(meeting("a-recording", 6, {{"status", "live"}}));
  Json state = {{"~webSince", 0}, {"kept", "0"}, {"a-recording", cloud::fingerprint(meeting("a-recording", 6))}};
  for (int i = 149; i >= 0; --i) state[std::format("gone-{:03}", i)] = "f";
  ASSERT_TRUE(cloud::write_sync_state(state));

  // A refused delete is no failure of the run; the ids are offered again.
  service.answer("POST /sync/delete", Reply::json(500, ""));
  // The run pushes only "kept". The refused delete leaves all 153 entries, so the same ids are
  // offered again.
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(cloud::read_sync_state().size(), 153u);

  service.on("POST /sync/delete", {});
  service.clear_requests();
  // One delete of 100 ids goes out in the state's key order: the live meeting first, then gone-000
  // to gone-098. The deleted ids leave the state, 153 − 100 = 53.
  EXPECT_EQ(run(), 0u);
  auto deletes = sent_to("POST /sync/delete");
  ASSERT_EQ(deletes.size(), 1u);
  Json ids = Json::parse(deletes[0].body)["ids"];
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids[0], "a-recording");  // a meeting being recorded is not in the workspace meanwhile
  EXPECT_EQ(ids[1], "gone-000");
  EXPECT_EQ(ids[99], "gone-098");
  EXPECT_EQ(cloud::read_sync_state().size(), 53u);

  service.clear_requests();
  // The remaining 51 gone ids go in one request. That leaves only "~webSince" and kept's real
  // fingerprint, after which no delete is sent.
  EXPECT_EQ(run(), 0u);
  deletes = sent_to("POST /sync/delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(Json::parse(deletes[0].body)["ids"].size(), 51u);
  EXPECT_EQ(cloud::read_sync_state(), Json({{"~webSince", 0}, {"kept", cloud::fingerprint(meeting("kept", 5))}}));

  service.clear_requests();
  EXPECT_EQ(run(), 0u);
  EXPECT_TRUE(sent_to("POST /sync/delete").empty());
}

// A page of 200 changes counts as full and is followed by another pull; a shorter page ends the
// pulling. 199 changes take one pull from 0, leaving the position at 199. Adding 201 more gives a
// full page from 199 and a one-change page from 399. Adding 4200 more gives 20 full pages from 400
// up to 4200, leaving the position at 4400. No change is for a local meeting, so each run applies
// nothing.
TEST_F(Sync, ChangesArePulledWhilePagesAreFull) {
  auto pulls = [&] {
    std::vector<std::string> out;
    for (const auto& request : sent_to("GET /sync/changes")) out.push_back(request.target);
    return out;
  };
  for (int i = 0; i < 199; ++i) service.add_web_change({{"id", "nowhere"}, {"title", "x"}});
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(pulls(), std::vector<std::string>{"/sync/changes?since=0"});
  EXPECT_EQ(cloud::read_sync_state()["~webSince"], 199);

  service.add_web_change({{"id", "nowhere"}});
  for (int i = 0; i < 200; ++i) service.add_web_change({{"id", "nowhere"}});
  service.clear_requests();
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(pulls(), (std::vector<std::string>{"/sync/changes?since=199", "/sync/changes?since=399"}));

  for (int i = 0; i < 4200; ++i) service.add_web_change({{"id", "nowhere"}});
  service.clear_requests();
  EXPECT_EQ(run(), 0u);
  auto many = pulls();
  ASSERT_EQ(many.size(), 20u);  // 4000 changes; the rest come next time
  EXPECT_EQ(many.back(), "/sync/changes?since=4200");
  EXPECT_EQ(cloud::read_sync_state()["~webSince"], 4400);
}

// A full page with no "now" leaves the position at 7, so the same pull repeats up to the run's
// limit of 20 pages. After that, each unusable answer is pulled once and ends the run without
// failing: an array, text that is not JSON, changes given as an object with a fractional now, or a
// negative now. Each still writes a state file that reads back as an empty object.
TEST_F(Sync, PagesWithoutClockOrChangesStillWriteTheState) {
  Json full = Json::array();
  for (int i = 0; i < 200; ++i) full.push_back({{"id", "nowhere"}});
  service.answer("GET /sync/changes", Reply::json(200, Json({{"changes", full}}).dump()));
  ASSERT_TRUE(cloud::write_sync_state({{"~webSince", 7}}));
  EXPECT_EQ(run(), 0u);
  auto pulls = sent_to("GET /sync/changes");
  ASSERT_EQ(pulls.size(), 20u);  // the same request again, up to the limit
  for (const auto& request : pulls) EXPECT_EQ(request.target, "/sync/changes?since=7");

  for (const char* answer : {"[]", "oops", R"({"changes": {"id": "x"}, "now": 9.5})", R"({"now": -3})"}) {
    ::unlink(cloud::sync_state_path().c_str());
    service.clear_requests();
    service.answer("GET /sync/changes", Reply::json(200, answer));
    EXPECT_EQ(run(), 0u) << answer;
    EXPECT_EQ(sent_to("GET /sync/changes").size(), 1u) << answer;
    EXPECT_EQ(cloud::read_sync_state(), Json::object()) << answer;
    EXPECT_TRUE(files::exists(cloud::sync_state_path())) << answer;
  }
}

// A first run agrees both meetings. The web then retitles both while "b" is also edited locally.
// The run merges only "a", logs one changed meeting and keeps b's local title. It pushes only "b",
// since the merge recorded a's new fingerprint as agreed. The merge emits one "transcript" event
// with no payload and no target window.
TEST_F(Sync, WebChangesMergeAreNotSentBackAndLocalEditsWin) {
  auto handle = windows();
  save(meeting("a", 2));
  save(meeting("b", 1));
  EXPECT_EQ(run(), 2u);
  size_t events = handle->named("transcript").size();

  service.add_web_change({{"id", "a"}, {"title", "จากเว็บ"}});
  service.add_web_change({{"id", "b"}, {"title", "from the web"}});
  ASSERT_TRUE(store::patch_meeting("b", {{"title", "edited here"}}));
  service.clear_requests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(), 1u);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[sync] 1 meeting(s) changed on the web\n"), std::string::npos) << log;
  EXPECT_EQ((**store::get_meeting("a"))["title"], "จากเว็บ");
  EXPECT_EQ((**store::get_meeting("b"))["title"], "edited here");
  EXPECT_EQ(pushed_batches(), (std::vector<std::vector<std::string>>{{"b"}}));  // not "a" back again
  auto emitted = handle->named("transcript");
  ASSERT_EQ(emitted.size(), events + 1);
  EXPECT_FALSE(emitted.back().payload);
  EXPECT_TRUE(emitted.back().window.empty());

  service.clear_requests();
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(handle->named("transcript").size(), events + 1);  // nothing merged: no event

  cloud::set_app(std::make_shared<RecordingAppHandle>());
  EXPECT_EQ(cloud::app(), handle);  // the first handle stays
}

// The first page, pulled from 0, retitles "a" and sets now to 200; the second pull gets 502. The
// run fails, yet the state keeps the position 200 and a's new fingerprint, so what the first page
// applied stays recorded.
TEST_F(Sync, AFailedPageKeepsWhatEarlierPagesWrote) {
  save(meeting("a", 1));
  EXPECT_EQ(run(), 1u);
  std::atomic<int> pages = 0;
  service.on("GET /sync/changes", [&](const RecordedRequest& request) {
    if (++pages == 2) return Reply::json(502, "");
    Json page = {{"changes", Json::array()}, {"now", 200}};
    page["changes"].push_back({{"id", "a"}, {"title", "merged"}});
    for (int i = 0; i < 199; ++i) page["changes"].push_back({{"id", "nowhere"}});
    EXPECT_EQ(request.target, "/sync/changes?since=0");
    return Reply::json(200, page.dump());
  });
  auto failed = cloud::sync_meetings();
  ASSERT_FALSE(failed);
  Json state = cloud::read_sync_state();
  EXPECT_EQ(state["~webSince"], 200);
  EXPECT_EQ(state["a"], cloud::fingerprint(**store::get_meeting("a")));
  EXPECT_EQ((**store::get_meeting("a"))["title"], "merged");
}

// Three threads start runs together while the push answer is slowed by 300 ms. The counts sum to 1
// and one push is sent, so the other runs waited their turn and found nothing left to push. A
// failed run would add 100 to the total.
TEST_F(Sync, RunsOfOneProcessTakeTurns) {
  save(meeting("a", 1));
  Reply slow = Reply::json(200, "{}");
  slow.delay = 300ms;
  service.answer("POST /sync/meetings", slow);
  std::atomic<uint64_t> total = 0;
  std::vector<std::thread> runs;
  for (int i = 0; i < 3; ++i) runs.emplace_back([&] { total += cloud::sync_meetings().value_or(100); });
  for (auto& thread : runs) thread.join();
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(sent_to("POST /sync/meetings").size(), 1u);
}

// Turning workspace sync off with deleteCloud sends the switch and schedules no sync, since no
// wait is recorded. Turning it on with no deleteCloud sends false and schedules a sync with a
// 1-second delay. sync_now pushes directly, and without a session the switch fails with
// NOT_SIGNED_IN.
TEST_F(Sync, PageCommands) {
  std::vector<uint64_t> delays;
  cloud::set_sync_wait([&](uint64_t secs) { delays.push_back(secs); });
  EXPECT_EQ(cloud::cloud_workspace_sync(false, true), Json(nullptr));
  EXPECT_EQ(service.workspace_switch(), Json({{"deleteCloud", true}, {"enabled", false}}));
  // Polls for up to about a second until any scheduled run has finished, before checking that none
  // waited.
  for (int i = 0; i < 100 && cloud::sync_pending(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(delays.empty());
  EXPECT_EQ(cloud::cloud_workspace_sync(true, std::nullopt), Json(nullptr));
  EXPECT_EQ(sent_to("POST /workspace/sync").back().body, R"({"deleteCloud":false,"enabled":true})");
  for (int i = 0; i < 100 && delays.empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(delays, std::vector<uint64_t>{1});
  for (int i = 0; i < 100 && cloud::sync_pending(); ++i) std::this_thread::sleep_for(10ms);
  cloud::set_sync_wait([](uint64_t) {});

  save(meeting("a", 1));
  EXPECT_EQ(cloud::cloud_sync_now(), 1u);
  cloud::forget();
  auto refused = cloud::cloud_workspace_sync(true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), cloud::NOT_SIGNED_IN);
}

// With the real workspace sync installed, a delayed sync pushes "a" to the service. The test polls
// for up to five seconds until the state records "a", then clears the run hook.
TEST_F(Sync, DelayedSyncsRunTheWorkspaceSyncOnceInstalled) {
  save(meeting("a", 1));
  cloud::install_workspace_sync();
  cloud::sync_soon(5);
  for (int i = 0; i < 500 && !cloud::read_sync_state().contains("a"); ++i) std::this_thread::sleep_for(10ms);
  cloud::set_sync_run({});
  EXPECT_TRUE(service.web_meetings().contains("a"));
  EXPECT_EQ(cloud::read_sync_state()["a"], cloud::fingerprint(**store::get_meeting("a")));
  std::this_thread::sleep_for(50ms);  // the run's last step sends nothing more
}

}  // namespace
}  // namespace duvuzav::test
