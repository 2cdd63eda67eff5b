// A recording from start to stop on a fake audio layer and a fake decoder, at full speed: the meeting
// document, the events and windows, the session thread's status, and the hand-off after the meeting.
#include "recording/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "cloud/sync_soon.h"
#include "core/files.h"
#include "platform/local_time.h"
#include "recording/after_meeting.h"
#include "speech/model_catalog.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "store/settings.h"
#include "recording/worker_harness.h"
#include "session_fakes.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

using test::eventually;
using test::FakeAudioLayer;
using test::SameTextDecoder;

class Session : public testing::Test {
 protected:
  struct Opened {
    std::filesystem::path model;
    std::string language;
    std::filesystem::path vad;
  };

  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
    cloud::set_sync_wait([](uint64_t) {});
    cloud::set_sync_run([this]() -> Result<uint64_t> {
      ++syncs;
      return 0;
    });
    app->add_windows();
    touch(*model::path(model::THAI_MODEL));

    seams.worker = session::Seams::real();
    seams.worker.sleep = [this](uint64_t) {
      ++ticks;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    seams.worker.game_in_front = [] { return false; };
    seams.worker.english_ready = [this] { return english_ready; };
    seams.worker.fetch_english = [this] { ++english_fetches; };
    seams.worker.open_decoder = [this](const std::filesystem::path& model, std::string_view language,
                                       const std::filesystem::path& vad) -> Result<session::DecoderPtr> {
      {
        std::lock_guard guard(opened_lock);
        opened.push_back({model, std::string(language), vad});
      }
      if (open_gate) open_gate->wait();
      if (load_error) return fail(*load_error);
      return std::make_unique<SameTextDecoder>();
    };
    seams.audio_host = [this] { return std::make_unique<FakeAudioLayer::Host>(audio); };
    seams.refine = [this](std::string_view, std::string_view,
                          const std::function<void(float)>& progress) -> Result<bool> {
      marked_in_refine = session::unrefined_meetings();
      refining_in_refine = json::compact(session::to_json(session::get_live(state))["refining"]);
      for (float fraction : refine_steps) progress(fraction);
      return refine_result;
    };
  }
  void TearDown() override {
    session::stop_session(app, state);
    // No thread of the work after a meeting, nor a delayed sync it scheduled, may outlive what it uses
    // here (once replaced, the fixture's sync is neither running nor called again).
    EXPECT_TRUE(session::after_meeting_idle(std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([] { return !cloud::sync_pending(); }));
    cloud::set_sync_run({});
    cloud::set_sync_wait({});
  }

  static void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "model";
  }
  size_t count_open(bool summarize) const {
    size_t n = 0;
    for (const auto& event : app->named("open-meeting")) n += (*event.json())["summarize"] == summarize;
    return n;
  }
  size_t count_transcript_reloads() const {
    size_t n = 0;
    for (const auto& event : app->named("transcript")) n += !event.payload;
    return n;
  }
  size_t event_count() const {
    std::lock_guard guard(app->lock);
    return app->events.size();
  }
  test::RecordingAppHandle::Event last_event() const {
    std::lock_guard guard(app->lock);
    return app->events.back();
  }
  void forget_events() {
    std::lock_guard guard(app->lock);
    app->events.clear();
    app->requests.clear();
  }
  std::vector<Opened> opened_models() {
    std::lock_guard guard(opened_lock);
    return opened;
  }
  std::vector<std::string> event_names() const {
    std::lock_guard guard(app->lock);
    std::vector<std::string> out;
    for (const auto& event : app->events)
      if (event.name != "live-status" && event.name != "transcript-partial") out.push_back(event.name);
    return out;
  }
  std::string status() {
    auto live = session::get_live(state);
    return live.recording ? live.recording->status.state : "";
  }
  bool has_audio_files(const std::string& id) {
    for (const char* track : {"mic", "others"})
      for (bool final : {true, false})
        if (std::filesystem::exists(store::audio_path(id, track, final))) return true;
    return false;
  }

  std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
  AppState state;
  FakeAudioLayer audio;
  session::SessionSeams seams;
  std::atomic<int> ticks{0}, syncs{0};
  bool english_ready = false;
  int english_fetches = 0;
  std::mutex opened_lock;
  std::vector<Opened> opened;
  std::optional<std::string> load_error;
  std::shared_future<void> *open_gate = nullptr;
  std::vector<float> refine_steps{0.5f, 1.0f};
  Result<bool> refine_result = true;
  std::vector<std::string> marked_in_refine;
  std::string refining_in_refine;  // the live state's refining meetings, read during the refine
};

TEST(SessionTitle, LabelDayMonthAndLocalTime) {
  struct Case {
    int64_t utc;
    int64_t offset;
    const char* title;
  } cases[] = {
      {1709629620, 0, "Zoom 5/3 09:07"},                                     // 2024-03-05 09:07 UTC
      {1709605800, platform::FALLBACK_UTC_OFFSET, "Zoom 5/3 09:30"},         // 02:30 UTC at UTC+7
      {1709663400, 7 * 3600, "Zoom 6/3 01:30"},                              // 18:30 UTC: the next day
      {1709605800, -5 * 3600, "Zoom 4/3 21:30"},                             // the day before
      {0, -3600, "Zoom 31/12 23:00"},                                        // before the epoch
  };
  for (const auto& c : cases) EXPECT_EQ(session::title("Zoom", c.utc, c.offset), c.title) << c.utc;
}

TEST(SessionTitle, OffsetFollowsTheLocalZone) {
  {
    test::ScopedEnv zone("TZ", "ICT-7");
    EXPECT_EQ(platform::utc_offset(1709605800), 7 * 3600);
  }
  {
    test::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(platform::utc_offset(1709605800), -5 * 3600);  // March 5th: winter time
    EXPECT_EQ(platform::utc_offset(1720000000), -4 * 3600);  // July: summer time
  }
}

TEST_F(Session, ManualStartSpeechAndStopStoreTheMeetingAndHandItOn) {
  refine_steps = {0.01f, 0.02f, 0.025f, 0.05f, 0.5f, 1.0f};
  auto started = session::start_recording(app, state, seams);
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->meetingId;
  EXPECT_EQ(id, "desktop-" + session::radix36(started->startedAt));
  EXPECT_EQ(started->label, "การประชุม");
  EXPECT_TRUE(session::recording(state));

  Json document = store::get_meeting(id).value().value();
  EXPECT_THAT(document["title"].get<std::string>(), StartsWith("การประชุม "));
  document.erase("title");
  EXPECT_EQ(document, (Json{{"id", id},
                            {"platform", "other"},
                            {"app", "การประชุม"},
                            {"url", ""},
                            {"source", "desktop"},
                            {"startedAt", started->startedAt},
                            {"entries", Json::array()},
                            {"status", "live"}}));
  ASSERT_TRUE(eventually([&] { return status() == "listening"; }));
  auto models = opened_models();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].model, *model::path(model::THAI_MODEL));
  EXPECT_EQ(models[0].language, "th");  // "auto" starts in Thai
  EXPECT_EQ(models[0].vad, store::models_dir() / model::VAD_FILE);
  EXPECT_EQ(session::get_live(state).recording->status.message, "กำลังฟัง");
  audio.say(true, 1.0);
  ASSERT_TRUE(eventually([&] { return !app->named("transcript").empty(); }));
  // The tracks are temporary while the recording runs.
  EXPECT_TRUE(std::filesystem::exists(store::audio_path(id, "others", false)));

  EXPECT_EQ(session::stop_session(app, state), id);
  EXPECT_FALSE(session::recording(state));
  ASSERT_TRUE(eventually([&] { return count_transcript_reloads() == 1; }));

  document = store::get_meeting(id).value().value();
  EXPECT_EQ(document["status"], "ended");
  // Where its audio ends (the 3 s said), not when the stop stored it.
  EXPECT_EQ(document["endedAt"].get<uint64_t>(), started->startedAt + 3000);
  ASSERT_EQ(document["entries"].size(), 1u);
  EXPECT_EQ(document["entries"][0]["speaker"], "ผู้เข้าประชุม");
  EXPECT_FALSE(has_audio_files(id));  // temporary tracks go after refine
  // Had the process ended before that, the next start would have known to refine it.
  EXPECT_THAT(marked_in_refine, ElementsAre(id));
  EXPECT_TRUE(session::unrefined_meetings().empty());

  // From before the meeting is stored ended until its refine is done, the windows are told that its
  // lines are about to be replaced.
  EXPECT_EQ(refining_in_refine, R"([{"id":")" + id + R"(","progress":0.0}])");
  EXPECT_TRUE(session::refining().empty());
  EXPECT_EQ(*app->named("refine-waiting")[0].payload, R"({"id":")" + id + R"("})");
  EXPECT_THAT(event_names(), ElementsAre("live-started", "transcript", "live-stopping", "refine-waiting", "live-ended",
                                         "open-meeting",
                                         "refine-progress", "refine-progress", "refine-progress", "refine-progress",
                                         "refine-progress", "refine-done", "transcript"));
  EXPECT_EQ(*app->named("live-ended")[0].payload, "\"" + id + "\"");
  auto opens = app->named("open-meeting");
  EXPECT_EQ(opens[0].window, "main");
  EXPECT_EQ(*opens[0].payload, R"({"id":")" + id + R"(","summarize":false})");
  std::vector<std::string> progress;
  for (const auto& event : app->named("refine-progress")) progress.push_back(*event.payload);
  const std::string prefix = R"({"id":")" + id + R"(","progress":)";
  EXPECT_THAT(progress, ElementsAre(prefix + "0.0}", prefix + "0.02}", prefix + "0.05}", prefix + "0.5}",
                                    prefix + "1.0}"));
  EXPECT_EQ(*app->named("refine-done")[0].payload, R"({"id":")" + id + R"(","refined":true})");
  EXPECT_TRUE(eventually([&] { return syncs == 1; }));  // the delayed sync, its wait cut short
  EXPECT_THAT(app->window_requests(), ElementsAre("move live", "show live", "unminimize live", "hide live",
                                                  "show main", "unminimize main", "focus main"));
}

TEST_F(Session, ADetectedAppIsPromptedOnceAndARecordingWithoutLinesLeavesNothing) {
  const detect::MicApp zoom{"/usr/bin/zoom", "zoom", "Zoom"};
  state.prompt = zoom;
  auto started = session::start_recording(app, state, seams);
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(state.prompt);  // the prompt is answered
  Json document = store::get_meeting(started->meetingId).value().value();
  EXPECT_EQ(document["platform"], "zoom");
  EXPECT_EQ(document["app"], "Zoom");
  EXPECT_THAT(document["title"].get<std::string>(), StartsWith("Zoom "));

  // A second start, from another prompt, gets the running recording and changes nothing.
  const detect::MicApp teams{"/usr/bin/teams", "teams", "Microsoft Teams"};
  state.prompt = teams;
  ASSERT_TRUE(eventually([&] { return status() == "listening"; }));
  auto again = session::start_session(app, state, teams, seams);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->meetingId, started->meetingId);
  EXPECT_THAT(event_names(), ElementsAre("live-started"));
  EXPECT_EQ(state.prompt, teams);
  EXPECT_EQ(json::compact(session::to_json(session::get_live(state))).substr(0, 27),
            R"({"recording":{"meetingId":")");
  EXPECT_EQ(session::get_live(state).prompt, "Microsoft Teams");

  EXPECT_EQ(session::stop_session(app, state), started->meetingId);
  EXPECT_EQ(session::stop_session(app, state), std::nullopt);
  EXPECT_TRUE(state.dismissed.contains("/usr/bin/zoom"));
  EXPECT_FALSE(store::get_meeting(started->meetingId).value());
  EXPECT_FALSE(has_audio_files(started->meetingId));
  EXPECT_THAT(event_names(), ElementsAre("live-started", "live-stopping", "live-ended"));
  EXPECT_EQ(audio.open, 0);
  EXPECT_EQ(json::compact(session::to_json(session::get_live(state))),
            R"({"recording":null,"prompt":"Microsoft Teams","refining":[]})");
}

TEST_F(Session, TheModelFollowsTheSettingsAndAStartNeedsItsFile) {
  // Each start is stopped again at once; what matters is what it was started with.
  struct Case {
    const char* language;
    bool english_file;
    std::string_view model;
    const char* decoder_language;
    int fetches;
  } cases[] = {
      {"en", false, model::THAI_MODEL, "en", 1},
      {"en", true, model::ENGLISH_MODEL, "en", 0},
      {"th", false, model::THAI_MODEL, "th", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + std::string(c.english_file ? " with" : " without") + " the English model");
    store::Settings settings;
    settings.language = c.language;
    ASSERT_TRUE(store::save_settings(settings));
    english_ready = c.english_file;
    if (c.english_file) touch(*model::path(model::ENGLISH_MODEL));
    {
      std::lock_guard guard(opened_lock);
      opened.clear();
    }
    english_fetches = 0;
    ASSERT_TRUE(session::start_session(app, state, std::nullopt, seams));
    ASSERT_TRUE(eventually([&] { return !opened_models().empty(); }));
    EXPECT_EQ(opened_models()[0].model, *model::path(c.model));
    EXPECT_EQ(opened_models()[0].language, c.decoder_language);
    EXPECT_EQ(english_fetches, c.fetches);
    session::stop_session(app, state);
  }

  // Without the model file nothing is created and nobody is told.
  std::filesystem::remove(*model::path(model::THAI_MODEL));
  ASSERT_TRUE(store::save_settings(store::Settings{}));
  forget_events();
  auto refused = session::start_session(app, state, std::nullopt, seams);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง — เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน");
  EXPECT_FALSE(session::recording(state));
  EXPECT_TRUE(store::list_meetings().value().empty());
  EXPECT_EQ(event_count(), 0u);
  EXPECT_TRUE(app->window_requests().empty());
  EXPECT_EQ(audio.open, 0);
}

TEST_F(Session, AModelThatFailsToLoadLeavesAnErrorRecordingThatStopDeletes) {
  load_error = "Whisper model could not be loaded";
  auto started = session::start_session(app, state, std::nullopt, seams);
  ASSERT_TRUE(started);
  ASSERT_TRUE(eventually([&] { return status() == "error"; }));
  EXPECT_EQ(session::get_live(state).recording->status.message, "Whisper model could not be loaded");
  // The recording stays, and its thread keeps emptying the capture buffers until it is stopped.
  const int before = ticks;
  audio.say(false, 2.0);
  ASSERT_TRUE(eventually([&] { return ticks > before + 3; }));
  EXPECT_TRUE(session::recording(state));

  EXPECT_EQ(session::stop_session(app, state), started->meetingId);
  EXPECT_FALSE(store::get_meeting(started->meetingId).value());
  EXPECT_FALSE(has_audio_files(started->meetingId));
  EXPECT_THAT(event_names(), ElementsAre("live-started", "live-stopping", "live-ended"));
}

TEST_F(Session, DevicesGoneWhileRecordingShowInTheLiveStatus) {
  auto started = session::start_session(app, state, std::nullopt, seams);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return status() == "listening"; }));
  auto message = [&] { return session::get_live(state).recording->status.message; };
  testing::internal::CaptureStderr();
  audio.end(false, "the microphone is gone: moved onto a monitor");
  EXPECT_TRUE(eventually([&] { return message() == "กำลังฟัง (ไม่พบไมโครโฟน)"; })) << message();
  EXPECT_EQ(status(), "listening");
  audio.end(true, "Connection terminated");
  EXPECT_TRUE(eventually([&] { return status() == "error"; })) << message();
  EXPECT_EQ(message(), "ไม่พบไมโครโฟน; ไม่พบลำโพง");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.contains("[audio] stream error: the microphone is gone: moved onto a monitor\n")) << log;
  EXPECT_TRUE(log.contains("[audio] stream error: Connection terminated\n")) << log;
  EXPECT_EQ(session::stop_session(app, state), started->meetingId);
}

TEST_F(Session, StopWhileTheModelLoadsWaitsAndKeepsWhatWasSaid) {
  std::promise<void> loaded;
  std::shared_future<void> gate = loaded.get_future().share();
  open_gate = &gate;
  seams.worker.track_pace = {std::chrono::milliseconds(2), std::chrono::milliseconds(10)};
  // The microphone's track as the refine finds it, once the recording is stored.
  std::promise<std::string> track_at_refine;
  seams.refine = [&](std::string_view id, std::string_view, const std::function<void(float)>&) -> Result<bool> {
    track_at_refine.set_value(files::read(store::audio_path(id, "mic", false)).value_or(""));
    return false;
  };
  auto started = session::start_session(app, state, std::nullopt, seams);
  ASSERT_TRUE(started);
  ASSERT_TRUE(eventually([&] { return !opened_models().empty(); }));
  audio.say(false, 1.0);

  // The model is still loading, and what was said (3 s) is in the track, its header included.
  const std::string said = transcribe::wav_header(3 * 16000 * 2);
  auto track_header = [&] { return files::read(store::audio_path(started->meetingId, "mic", false)).value_or("").substr(0, 44); };
  EXPECT_TRUE(eventually([&] { return track_header() == said; })) << track_header().size();

  auto stopped = std::async(std::launch::async, [&] { return session::stop_session(app, state); });
  ASSERT_TRUE(eventually([&] { return !app->named("live-stopping").empty(); }));
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  loaded.set_value();
  EXPECT_EQ(stopped.get(), started->meetingId);

  Json document = store::get_meeting(started->meetingId).value().value();
  ASSERT_EQ(document["entries"].size(), 1u);
  EXPECT_EQ(document["entries"][0]["speaker"], "ฉัน");
  EXPECT_EQ(count_open(false), 1u);
  // Written once: neither again when the worker began nor with the silence that closed the line.
  auto refined = track_at_refine.get_future();
  ASSERT_EQ(refined.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::string track = refined.get();
  EXPECT_EQ(track.size(), 44u + 3 * 16000 * 2);
  EXPECT_EQ(track.substr(0, 44), said);
}

TEST_F(Session, AMeetingFileRemovedWhileRecordingIsWrittenAgainWhole) {
  auto started = session::start_recording(app, state, seams);
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->meetingId;
  const Json created = store::get_meeting(id).value().value();
  ASSERT_TRUE(eventually([&] { return status() == "listening"; }));

  // Gone under the running worker: its next line writes the whole meeting, not the lines alone.
  ASSERT_TRUE(store::delete_meeting(id));
  audio.say(true, 1.0);
  ASSERT_TRUE(eventually([&] {
    auto found = store::get_meeting(id);
    return found && *found;
  }));
  Json document = store::get_meeting(id).value().value();
  ASSERT_EQ(document["entries"].size(), 1u);
  document["entries"] = Json::array();
  EXPECT_EQ(document, created);

  // Gone again at the stop: the stop writes it whole and ended.
  ASSERT_TRUE(store::delete_meeting(id));
  EXPECT_EQ(session::stop_session(app, state), id);
  document = store::get_meeting(id).value().value();
  EXPECT_EQ(document["status"], "ended");
  EXPECT_GE(document["endedAt"].get<uint64_t>(), started->startedAt);
  EXPECT_EQ(document["entries"].size(), 1u);
  for (const char* member : {"title", "platform", "app", "url", "source", "startedAt"})
    EXPECT_EQ(document[member], created[member]) << member;
}

// Two speakers' lines decoded out of the order they were said: the microphone's, held while the speaker
// track talks on, is decoded after the speaker's later line. The running recording (what a window that
// opens reads), the meeting file meanwhile and the meeting stored at the stop all hold them as said.
TEST_F(Session, LinesDecodedOutOfOrderAreKeptInTheOrderTheyWereSaid) {
  seams.worker.open_decoder = [](const std::filesystem::path&, std::string_view,
                                 const std::filesystem::path&) -> Result<session::DecoderPtr> {
    auto decoder = std::make_unique<test::FakeDecoder>();
    decoder->texts = {{250, "mine"}, {300, "short"}, {310, "long"}};
    return session::DecoderPtr(std::move(decoder));
  };
  auto started = session::start_recording(app, state, seams);
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->meetingId;
  ASSERT_TRUE(eventually([&] { return status() == "listening"; }));

  // The microphone talks from 1 s to 4 s; the speaker says a short line from 1.5 s and talks again
  // from 3.5 s on, past the end of what the tracks hold until the stop.
  test::TrackAudio mic, speaker;
  mic.speech(1.0, 4.0, 0.25f).until(6);
  speaker.speech(1.5, 2.0, 0.3f).speech(3.5, 6.0, 0.31f);
  {
    std::lock_guard guard(audio.lock);
    audio.streams.at(true)(std::as_bytes(std::span(speaker.samples)));
    audio.streams.at(false)(std::as_bytes(std::span(mic.samples)));
  }
  auto texts = [](const auto& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.text);
    return out;
  };
  auto stored = [&] {
    std::vector<std::string> out;
    for (const auto& line : store::get_meeting(id).value().value()["entries"]) out.push_back(line["text"]);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return app->named("transcript").size() == 2; }));
  std::vector<std::string> sent;
  for (const auto& event : app->named("transcript")) sent.push_back((*event.json())["text"]);
  EXPECT_THAT(sent, ElementsAre("short", "mine"));
  EXPECT_THAT(texts(session::get_live(state).recording->entries), ElementsAre("mine", "short"));
  // The file is written right after the event.
  ASSERT_TRUE(eventually([&] { return stored().size() == 2; }));
  EXPECT_THAT(stored(), ElementsAre("mine", "short"));

  EXPECT_EQ(session::stop_session(app, state), id);
  EXPECT_THAT(stored(), ElementsAre("mine", "short", "long"));
}

// A refine that did not put its lines in place (its model missing, say) keeps the recording and its
// mark for a later start, which tries again; only a finished refine lets the tracks go.
TEST_F(Session, ARefineThatFailsAfterAStopKeepsTheRecordingForALaterStart) {
  refine_result = fail(Error("โหลดโมเดล Whisper ไม่ได้"));
  auto started = session::start_recording(app, state, seams);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return status() == "listening"; }));
  audio.say(true, 1.0);
  ASSERT_TRUE(eventually([&] { return !app->named("transcript").empty(); }));
  const std::string id = started->meetingId;
  EXPECT_EQ(session::stop_session(app, state), id);
  ASSERT_TRUE(session::after_meeting_idle(std::chrono::seconds(10)));

  EXPECT_EQ(*app->named("refine-done")[0].payload, R"({"id":")" + id + R"(","refined":false})");
  ASSERT_TRUE(store::audio_files(id));
  auto mark = session::unrefined_mark(id);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->attempts, 1u);
  EXPECT_FALSE(mark->tail);  // the live lines hold the whole recording
  EXPECT_EQ(store::get_meeting(id).value().value()["status"], "ended");

  auto recovered = session::recover_unfinished_meetings();
  ASSERT_TRUE(recovered);
  EXPECT_THAT(recovered->refine, ElementsAre(id));
  refine_result = false;  // the live text is kept: done
  session::after_meeting(app, id, seams);
  EXPECT_FALSE(store::audio_files(id));
  EXPECT_FALSE(session::unrefined_mark(id));
}

// A decoder whose decodes wait until the test lets them go, as on a machine too busy to keep up.
struct HeldDecoder : test::SameTextDecoder {
  explicit HeldDecoder(std::shared_future<void> release) : release(std::move(release)) {}
  Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view prompt) override {
    ++started;
    release.wait();
    return SameTextDecoder::run(samples, prompt);
  }
  std::shared_future<void> release;
  inline static std::atomic<int> started = 0;
};

// While the program ends no recording starts, and a stop stores what the recording has within a few
// seconds instead of waiting for the live decode to catch up: both tracks whole, every line shown
// stored, nothing begun after the meeting (its refine, and what the live lines lack, are left to the
// next start, uncounted).
TEST_F(Session, WhileTheProgramEndsAStopStoresWhatItHasWithoutWaitingForTheDecode) {
  // Let go at the latest when the test ends, so no decode outlives it.
  struct Gate {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    std::once_flag once;
    void open() { std::call_once(once, [&] { promise.set_value(); }); }
    ~Gate() { open(); }
  } gate;
  std::shared_future<void> released = gate.future;
  HeldDecoder::started = 0;
  seams.worker.open_decoder = [&](const std::filesystem::path&, std::string_view,
                                  const std::filesystem::path&) -> Result<session::DecoderPtr> {
    return std::make_unique<HeldDecoder>(released);
  };
  std::atomic<int> refines = 0;
  seams.refine = [&](std::string_view, std::string_view, const std::function<void(float)>&) -> Result<bool> {
    ++refines;
    return true;
  };
  auto started = session::start_recording(app, state, seams);
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->meetingId;
  ASSERT_TRUE(eventually([&] { return status() == "listening"; }));
  audio.say(true, 1.0);
  audio.say(false, 1.0);
  ASSERT_TRUE(eventually([&] { return HeldDecoder::started > 0; }));

  state.quitting = true;
  auto refused = session::start_session(app, state, std::nullopt, seams);
  ASSERT_TRUE(refused);  // the running recording, not a new one
  EXPECT_EQ(refused->meetingId, id);
  auto stopping = std::async(std::launch::async, [&] { return session::stop_session(app, state); });
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop waited for the decode";
  EXPECT_EQ(stopping.get(), id);
  auto again = session::start_session(app, state, std::nullopt, seams);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "กำลังออกจากโปรแกรม");

  const Json stored = store::get_meeting(id).value().value();
  EXPECT_EQ(stored["status"], "ended");
  EXPECT_TRUE(stored["entries"].empty());  // nothing was decoded yet
  for (const char* track : {"mic", "others"}) {
    const auto path = store::audio_path(id, track, false);
    const std::string bytes = files::read(path).value_or("");
    ASSERT_GT(bytes.size(), 44u + 2 * 16000 * 2) << track;
    EXPECT_EQ(bytes.substr(0, 44), transcribe::wav_header(static_cast<uint32_t>(bytes.size() - 44))) << track;
  }
  auto mark = session::unrefined_mark(id);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->attempts, 0u);
  EXPECT_EQ(mark->tail, (refine::TailStarts{0, 0}));
  EXPECT_TRUE(session::refining().empty());

  // The decode under way ends after the stop: its line is left to the tracks, shown nowhere.
  gate.open();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(app->named("transcript").empty());
  EXPECT_EQ(store::get_meeting(id).value().value(), stored);
  EXPECT_EQ(refines, 0);
}

TEST_F(Session, AfterTheMeetingTheSummaryIsOfferedFrom120SpokenCharacters) {
  // The transcript's spoken characters and the autoSummarize setting decide between offering the
  // summary and only reloading the list; a refine failure is logged and keeps the recording.
  const std::string id = "desktop-after1";
  struct Case {
    size_t spoken;
    bool auto_summarize;
    bool refine_fails;
    bool offered;
  } cases[] = {
      {119, true, false, false},
      {120, true, false, true},
      {120, false, false, false},
      {300, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.spoken) + (c.auto_summarize ? " auto" : " manual") + (c.refine_fails ? " failed" : ""));
    forget_events();
    std::string text;
    for (size_t i = 0; i < c.spoken; ++i) text += i % 10 == 9 ? "ก \t" : "ก";
    ASSERT_TRUE(store::save_meeting(Json{{"id", id}, {"entries", {{{"id", "1"}, {"speaker", "ฉัน"}, {"text", text}, {"t", 0}}}}}));
    store::Settings settings;
    settings.autoSummarize = c.auto_summarize;
    ASSERT_TRUE(store::save_settings(settings));
    std::filesystem::create_directories(store::data_dir() / "audio");
    touch(store::audio_path(id, "mic", false));
    touch(store::audio_path(id, "mic", true));
    refine_result = c.refine_fails ? Result<bool>(fail(Error("no model").context("refine failed"))) : Result<bool>(false);

    testing::internal::CaptureStderr();
    session::after_meeting(app, id, seams);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(log.find("[refine] " + id + ": refine failed: no model\n") != std::string::npos, c.refine_fails) << log;
    EXPECT_EQ(std::filesystem::exists(store::audio_path(id, "mic", false)), c.refine_fails);
    EXPECT_TRUE(std::filesystem::exists(store::audio_path(id, "mic", true)));  // kept tracks stay
    EXPECT_EQ(*app->named("refine-done")[0].payload, R"({"id":")" + id + R"(","refined":false})");
    const auto last = last_event();
    if (c.offered) {
      EXPECT_EQ(last.name, "open-meeting");
      EXPECT_EQ(last.window, "main");
      EXPECT_EQ(*last.payload, R"({"id":")" + id + R"(","summarize":true})");
    } else {
      EXPECT_EQ(last.name, "transcript");
      EXPECT_EQ(last.window, "");
      EXPECT_FALSE(last.payload);
    }
  }
  // A meeting that is gone by then only reloads the list.
  ASSERT_TRUE(store::delete_meeting(id));
  session::after_meeting(app, id, seams);
  EXPECT_EQ(last_event().name, "transcript");
}

}  // namespace
}  // namespace duvuzav
