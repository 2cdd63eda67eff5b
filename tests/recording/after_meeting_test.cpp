// The work after a meeting across processes: the mark it keeps, what a start-up finds of recordings an
// earlier run left unfinished, and the runs for them: nothing said, nothing edited and no recording is
// lost, however often the program dies or ends.
#include "recording/after_meeting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "cloud/sync_soon.h"
#include "core/files.h"
#include "recording/refining.h"
#include "recording/session.h"
#include "session_fakes.h"
#include "speech/refine.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meeting_lines.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav::session {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

Json line(std::string speaker, uint64_t t, std::string text = "สวัสดี") {
  return {{"id", std::to_string(t)}, {"speaker", std::move(speaker)}, {"t", t}, {"text", std::move(text)}};
}

class AfterMeeting : public testing::Test {
 protected:
  void SetUp() override {
    test::clear_data_dir();
    cloud::set_sync_wait([](uint64_t) {});
    cloud::set_sync_run([]() -> Result<uint64_t> { return 0; });
  }

  // Two tracks of `seconds` each, as a killed recorder leaves them (the header never refreshed).
  static void tracks(std::string_view id, double seconds = 1, bool final = false) {
    for (auto name : {"mic", "others"}) {
      auto path = store::audio_path(id, name, final);
      ASSERT_TRUE(files::create_directories(path.parent_path()));
      ASSERT_TRUE(files::write(path, transcribe::wav_header(0) + std::string(size_t(seconds * 32000), '\x10')));
    }
  }
  static bool has_tracks(std::string_view id) { return store::audio_files(id).has_value(); }
  static void meeting(std::string_view id, std::string_view status, Json entries = Json::array(), Json more = {}) {
    Json document = {{"id", id}, {"status", status}, {"startedAt", 1000}, {"title", "t"}, {"entries", entries}};
    if (more.is_object()) document.update(more);
    ASSERT_TRUE(store::save_meeting(document));
  }
  static std::optional<Json> stored(std::string_view id) { return store::get_meeting(id).value(); }
  static void write_raw(const std::string& name, const std::string& bytes) {
    std::ofstream(test::test_data_dir() / "meetings" / name) << bytes;
  }
  // A start-up: recovery, then the sweep of the tracks nobody needs.
  static Recovered start_up(std::function<bool()> extension_recording = {}) {
    auto recovered = recover_unfinished_meetings(std::move(extension_recording));
    EXPECT_TRUE(recovered);
    if (!recovered) return {};
    store::clean_temp_audio(recovered->keep_tracks);
    return *recovered;
  }

  SessionSeams seams_with(std::function<Result<bool>()> refine, std::function<Result<size_t>()> tail = {}) {
    SessionSeams seams;
    seams.refine = [this, refine](std::string_view id, std::string_view, const std::function<void(float)>&) -> Result<bool> {
      refined.emplace_back(id);
      return refine();
    };
    seams.tail = [this, tail](std::string_view id, refine::TailStarts from,
                              const std::function<void(float)>&) -> Result<size_t> {
      tails.emplace_back(std::string(id), from);
      return tail ? tail() : Result<size_t>(size_t{0});
    };
    return seams;
  }
  std::vector<std::string> refined;
  std::vector<std::pair<std::string, refine::TailStarts>> tails;
};

// Every meeting file counts, by its name: one the list leaves out (no line yet), one that does not
// parse, and a copied file whose inside names another meeting.
TEST_F(AfterMeeting, EveryMeetingFileCountsByItsName) {
  meeting("silent", "live");  // killed before its first line
  tracks("silent");
  write_raw("broken.json", R"({"id":"broken","status":"live",)");
  tracks("broken");
  write_raw("copy.json", R"({"id":"orig","status":"live","startedAt":5,"entries":[]})");
  tracks("copy");

  Recovered first = start_up();
  EXPECT_THAT(first.refine, UnorderedElementsAre("silent", "copy"));
  EXPECT_THAT(first.keep_tracks, UnorderedElementsAre("silent", "copy", "broken"));
  EXPECT_EQ((*stored("silent"))["status"], "ended");
  EXPECT_EQ((*stored("copy"))["status"], "ended");
  EXPECT_FALSE(stored("orig"));
  EXPECT_TRUE(store::list_meetings().value().empty());  // nothing here is worth listing

  // Interrupted again before any refine ended: the next start still finds all of it.
  Recovered second = start_up();
  EXPECT_THAT(second.refine, UnorderedElementsAre("silent", "copy"));
  for (auto id : {"silent", "copy", "broken"}) EXPECT_TRUE(has_tracks(id)) << id;
  EXPECT_THAT(unrefined_meetings(), ElementsAre("copy", "silent"));
}

TEST_F(AfterMeeting, ABrowserRecordingIsLeftToTheExtensionWhileItRecords) {
  meeting("ext", "live", Json::array({line("ฉัน", 0)}), {{"source", "extension"}});
  start_up([] { return true; });
  EXPECT_EQ(*stored("ext"), (Json{{"id", "ext"}, {"status", "live"}, {"startedAt", 1000}, {"title", "t"},
                                  {"entries", Json::array({line("ฉัน", 0)})}, {"source", "extension"}}));
  start_up([] { return false; });  // its recorder is gone
  EXPECT_EQ((*stored("ext"))["status"], "ended");
}

// A recording cut off by a crash: the live lines end before the tracks. Its tracks go only once what
// lies past its last live lines is in its transcript, by the refine or by a pass over that piece.
TEST_F(AfterMeeting, ACutOffRecordingKeepsItsTracksUntilEverythingSaidIsInItsTranscript) {
  struct Case {
    const char* name;
    Result<bool> refine;
    Result<size_t> tail;
    bool tail_runs, tracks_stay;
  } cases[] = {
      {"refined whole", true, size_t{0}, false, false},
      {"refine kept the live text, the tail was added", false, size_t{2}, true, false},
      {"refine gave up, the tail was added", fail("stopped"), size_t{1}, true, false},
      {"neither could run (no model)", fail("no model"), fail("no model"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clear_data_dir();
    tails.clear();
    // The speaker output's last live line began at 8 s, the microphone's at 5 s.
    meeting("cut", "live", Json::array({line("ฉัน", 0), line("ผู้เข้าประชุม", 8000), line("ฉัน", 5000)}));
    tracks("cut", 12);
    ASSERT_THAT(start_up().refine, ElementsAre("cut"));

    testing::internal::CaptureStderr();
    after_meeting(nullptr, "cut", seams_with([&] { return c.refine; }, [&] { return c.tail; }));
    std::string log = testing::internal::GetCapturedStderr();
    if (c.tail_runs)
      EXPECT_THAT(tails, ElementsAre(std::pair<std::string, refine::TailStarts>("cut", {5000, 8000})));
    else
      EXPECT_TRUE(tails.empty());
    EXPECT_EQ(has_tracks("cut"), c.tracks_stay);
    auto mark = unrefined_mark("cut");
    EXPECT_EQ(mark.has_value(), c.tracks_stay);
    if (c.tracks_stay) {
      EXPECT_EQ(mark->attempts, 1u);
      EXPECT_THAT(log, HasSubstr((store::data_dir() / "audio" / "cut-mic.tmp.wav").string()));
      EXPECT_THAT(start_up().refine, ElementsAre("cut"));  // tried again at the next start
    }
    EXPECT_TRUE(refining().empty());
  }
}

// A kill leaves one track a little shorter than the other (each reaches its file in its own time); at
// the next start both end where the longer one ends, the shorter one lengthened with silence.
TEST_F(AfterMeeting, TheTracksOfACutOffRecordingEndTogether) {
  meeting("cut", "live", Json::array({line("ฉัน", 0)}));
  tracks("cut", 12);
  const auto others = store::audio_path("cut", "others", false);
  ASSERT_TRUE(files::write(others, transcribe::wav_header(0) + std::string(size_t(11.7 * 32000), '\x10') + "x"));
  ASSERT_THAT(start_up().refine, ElementsAre("cut"));
  EXPECT_EQ((*stored("cut"))["endedAt"], 1000 + 12000);
  for (auto name : {"mic", "others"}) {
    auto track = transcribe::read_wav(store::audio_path("cut", name, false));
    ASSERT_TRUE(track) << name;
    ASSERT_EQ(track->samples.size(), 12u * 16000) << name;
    EXPECT_NE(track->samples[size_t(11.6 * 16000)], 0.0f) << name;
  }
  EXPECT_EQ(transcribe::read_wav(others)->samples.back(), 0.0f);
}

// A refine that takes the process down with it (out of memory, an abort in the speech library) is
// tried at two starts, not at every start: then the meeting keeps its live lines and its recording,
// which the log names at every start.
TEST_F(AfterMeeting, ARefineThatKillsTheProgramIsGivenUpAfterTwoAttempts) {
  meeting("deadly", "live", Json::array({line("ฉัน", 0)}));
  tracks("deadly");
  auto dies_in_the_refine = [&] {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      after_meeting(nullptr, "deadly", seams_with([]() -> Result<bool> { ::_exit(0); }));
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_THAT(start_up().refine, ElementsAre("deadly"));
    dies_in_the_refine();
  }
  for (int start = 3; start <= 4; ++start) {
    SCOPED_TRACE(start);
    testing::internal::CaptureStderr();
    Recovered recovered = start_up();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(recovered.refine.empty());
    EXPECT_THAT(recovered.keep_tracks, ElementsAre("deadly"));
    EXPECT_TRUE(has_tracks("deadly"));
    EXPECT_THAT(log, HasSubstr((store::data_dir() / "audio" / "deadly-others.tmp.wav").string()));
  }
  EXPECT_EQ((*stored("deadly"))["status"], "ended");
  EXPECT_EQ((*stored("deadly"))["entries"], Json::array({line("ฉัน", 0)}));
}

// One meeting's refine throwing leaves the meetings queued after it to their own refines.
TEST_F(AfterMeeting, OneFailedMeetingNeverStopsTheQueue) {
  for (auto id : {"first", "second"}) {
    meeting(id, "ended", Json::array({line("ฉัน", 0)}));
    tracks(id);
    mark_unrefined(id);
  }
  auto app = std::make_shared<test::RecordingAppHandle>();
  auto seams = seams_with([&]() -> Result<bool> {
    if (refined.size() == 1) throw std::runtime_error("out of memory");
    return true;
  });
  testing::internal::CaptureStderr();
  finish_recovered_meetings(app, start_up().refine, seams);
  ASSERT_TRUE(test::eventually([&] { return app->named("refine-done").size() == 2; }));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("out of memory"));
  EXPECT_EQ(refined.size(), 2u);
  EXPECT_TRUE(refining().empty());
}

// A recording in which nothing was said leaves nothing behind, as a stop without lines does; lines a
// person deleted are not "nothing said". Tracks that hold a header only (the recording was cut off
// before its first sample reached them) hold nothing to transcribe: no pass runs, so none that cannot
// (its speech model gone) keeps such a meeting for good.
TEST_F(AfterMeeting, ARecordingWithNoSpeechIsRemoved) {
  meeting("quiet", "live");
  tracks("quiet");
  meeting("emptied", "ended", Json::array({line("ฉัน", 0)}));
  tracks("emptied");
  mark_unrefined("emptied");
  ASSERT_TRUE(store::patch_meeting("emptied", {{"entries", Json::array()}}));
  meeting("unheard", "live");
  tracks("unheard", 0);

  Recovered recovered = start_up();
  EXPECT_THAT(recovered.refine, UnorderedElementsAre("quiet", "emptied", "unheard"));
  for (const auto& id : recovered.refine)
    after_meeting(nullptr, id, id == "unheard" ? seams_with([] { return fail("no model"); }, [] { return fail("no model"); })
                                               : seams_with([] { return false; }));
  EXPECT_THAT(refined, UnorderedElementsAre("quiet", "emptied"));
  for (const auto& [id, from] : tails) EXPECT_NE(id, "unheard");
  for (auto id : {"quiet", "unheard"}) {
    EXPECT_FALSE(stored(id)) << id;
    EXPECT_FALSE(has_tracks(id)) << id;
  }
  EXPECT_TRUE(unrefined_meetings().empty());
  ASSERT_TRUE(stored("emptied"));
  EXPECT_EQ((*stored("emptied"))["entries"], Json::array());
}

TEST_F(AfterMeeting, TheMarkKeepsWhatTheWorkMustKnowAcrossARestart) {
  const Json lines = Json::array({line("ฉัน", 0)});
  meeting("m", "ended", lines);
  const std::string at_stop = store::lines_fingerprint(*stored("m"));
  mark_unrefined("m");
  ASSERT_TRUE(store::patch_meeting("m", {{"entries", Json::array()}}));  // an edit after the stop
  auto mark = unrefined_mark("m");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->lines, at_stop);
  EXPECT_EQ(mark->attempts, 0u);
  EXPECT_FALSE(mark->tail);

  mark_unrefined("cut", {.attempts = 1, .lines = "abc", .tail = refine::TailStarts{61000, 52000}});
  mark = unrefined_mark("cut");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->attempts, 1u);
  EXPECT_EQ(mark->lines, "abc");
  EXPECT_EQ(mark->tail, (refine::TailStarts{61000, 52000}));

  // Marks of earlier versions: one time for both tracks, or nothing at all (still a mark).
  ASSERT_TRUE(files::write(store::data_dir() / "audio" / "one.unrefined", R"({"attempts":1,"lines":"x","tailFrom":7000})"));
  EXPECT_EQ(unrefined_mark("one")->tail, (refine::TailStarts{7000, 7000}));
  ASSERT_TRUE(files::write(store::data_dir() / "audio" / "old.unrefined", ""));
  mark = unrefined_mark("old");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->attempts, 0u);
  EXPECT_TRUE(mark->lines.empty());
  EXPECT_FALSE(unrefined_mark("none"));
  EXPECT_EQ(unrefined_meetings(), (std::vector<std::string>{"cut", "m", "old", "one"}));
}

// Each case runs a refine in a process of its own, which then ends one way or another: only a run that
// died with the process, or failed, counts against the meeting. An orderly end takes the program's
// ending step and then leaves without running anything else, as the program does.
TEST_F(AfterMeeting, ARunCountsUnlessTheProgramEndsInOrder) {
  struct Case {
    const char* name;
    std::function<Result<bool>()> refine;
    std::optional<unsigned> attempts;  // none: no mark left
  } cases[] = {
      {"killed during the refine", []() -> Result<bool> { ::_exit(0); }, 1},
      {"ended in order during the refine", []() -> Result<bool> {
         end_after_meeting_work();
         ::_exit(0);
       }, 0},
      {"the refine failed, then the program ended in order", [] { return fail("no model"); }, 1},
      {"the refine finished, then the program ended in order", [] { return true; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clear_data_dir();
    meeting("m", "ended", Json::array({line("ฉัน", 0)}));
    tracks("m");
    mark_unrefined("m");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      after_meeting(nullptr, "m", seams_with(c.refine));
      end_after_meeting_work();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto mark = unrefined_mark("m");
    ASSERT_EQ(mark.has_value(), c.attempts.has_value());
    if (mark) {
      EXPECT_EQ(mark->attempts, *c.attempts);
    }
    EXPECT_EQ(has_tracks("m"), c.attempts.has_value());
  }
}

// Tracks a start cannot seal (a full disk, a file held elsewhere, a broken header) are kept, marked, and
// tried again at the next start; after as many starts as a failing refine gets, they are left alone but
// still kept.
TEST_F(AfterMeeting, TracksThatCannotBeSealedStayForTheNextStart) {
  auto broken_tracks = [](std::string_view id) {
    ASSERT_TRUE(files::create_directories(store::data_dir() / "audio"));
    for (auto name : {"mic", "others"}) ASSERT_TRUE(files::write(store::audio_path(id, name, false), "not a wav"));
  };
  meeting("fixed", "live", Json::array({line("ฉัน", 0)}));
  broken_tracks("fixed");
  meeting("broken", "live", Json::array({line("ฉัน", 0)}));
  broken_tracks("broken");

  testing::internal::CaptureStderr();
  Recovered first = start_up();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(first.refine.empty());
  EXPECT_THAT(first.keep_tracks, UnorderedElementsAre("fixed", "broken"));
  EXPECT_THAT(log, HasSubstr((store::data_dir() / "audio" / "broken-mic.tmp.wav").string()));
  for (auto id : {"fixed", "broken"}) {
    EXPECT_TRUE(has_tracks(id)) << id;
    EXPECT_EQ((*stored(id))["status"], "ended");
    ASSERT_TRUE(unrefined_mark(id)) << id;
    EXPECT_EQ(unrefined_mark(id)->attempts, 1u);
    EXPECT_TRUE(unrefined_mark(id)->tail) << "its live lines stop short of its tracks";
  }

  tracks("fixed", 3);  // readable again
  EXPECT_THAT(start_up().refine, ElementsAre("fixed"));
  EXPECT_EQ(unrefined_mark("broken")->attempts, 2u);
  for (int start = 3; start <= 4; ++start) {
    SCOPED_TRACE(start);
    Recovered later = start_up();
    EXPECT_THAT(later.refine, ElementsAre("fixed"));
    EXPECT_THAT(later.keep_tracks, UnorderedElementsAre("fixed", "broken"));
    EXPECT_TRUE(has_tracks("broken"));
  }
}

// The windows keep a meeting's lines read-only while its refine runs: they are told of its end however
// the run ends, also when something outside the passes throws.
TEST_F(AfterMeeting, TheEndOfEveryRunIsAnnounced) {
  struct ThrowsOnce : test::RecordingAppHandle {
    std::atomic<bool> thrown = false;
    void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
      if (event == "refine-progress" && !thrown.exchange(true)) throw std::runtime_error("the window is gone");
      RecordingAppHandle::emit_text(window, event, std::move(payload));
    }
  };
  for (auto id : {"first", "second"}) {
    meeting(id, "ended", Json::array({line("ฉัน", 0)}));
    tracks(id);
    mark_unrefined(id);
  }
  auto app = std::make_shared<ThrowsOnce>();
  testing::internal::CaptureStderr();
  finish_recovered_meetings(app, start_up().refine, seams_with([] { return true; }));
  ASSERT_TRUE(after_meeting_idle(std::chrono::seconds(20)));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("the window is gone"));
  std::vector<std::string> ids;
  std::vector<bool> refined_ones;
  for (const auto& event : app->named("refine-done")) {
    ids.push_back((*event.json())["id"]);
    refined_ones.push_back((*event.json())["refined"]);
  }
  EXPECT_THAT(ids, UnorderedElementsAre("first", "second"));
  EXPECT_THAT(refined_ones, UnorderedElementsAre(false, true));
  EXPECT_TRUE(refining().empty());
  // The meeting whose run broke off keeps its tracks and its mark for the next start.
  EXPECT_EQ(has_tracks("first") + has_tracks("second"), 1);
}

// The windows show one pass at a time: the tail's progress starts again from 0 after the refine's.
TEST_F(AfterMeeting, TheTailsProgressShowsFromItsStart) {
  meeting("cut", "live", Json::array({line("ฉัน", 0)}));
  tracks("cut", 3);
  ASSERT_THAT(start_up().refine, ElementsAre("cut"));
  SessionSeams seams;
  seams.refine = [](std::string_view, std::string_view, const std::function<void(float)>& progress) -> Result<bool> {
    for (float step : {0.5f, 1.0f}) progress(step);
    return false;  // the live text is kept
  };
  seams.tail = [](std::string_view, refine::TailStarts, const std::function<void(float)>& progress) -> Result<size_t> {
    for (float step : {0.3f, 0.6f, 1.0f}) progress(step);
    return size_t{1};
  };
  auto app = std::make_shared<test::RecordingAppHandle>();
  after_meeting(app, "cut", seams);
  std::vector<double> shown;
  for (const auto& event : app->named("refine-progress")) shown.push_back((*event.json())["progress"]);
  EXPECT_THAT(shown, ElementsAre(0.0, 0.5, 1.0, 0.0, 0.3, 0.6, 1.0));
}

}  // namespace
}  // namespace duvuzav::session
