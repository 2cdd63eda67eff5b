/*
 * Tests dispatch, which maps a command name to its handler and answers once through a callback.
 * Each test gets a Shell built from a recording app handle and fresh AppState, calls commands
 * through call(), and checks the answer text, emitted events, window requests and which runtime
 * hook ran the work. SetUp replaces the runtime's task and blocking hooks so that work runs inline
 * and is logged in `ran`. hold_syncs holds delayed cloud syncs until release_sync, and TearDown
 * always calls release_sync.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/dispatcher.h"
#include "cloud/sync_soon.h"
#include "core/files.h"
#include "speech/model_catalog.h"
#include "speech/whisper_context.h"
#include "store/data_dir.h"
#include "support/fakes.h"

namespace duvuzav::app {
namespace {

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts each test from the data folder as clear_data_dir leaves it; later checks such as
    // list_meetings answering [] and englishModel being false rely on that.
    test::clear_data_dir();
    app->add_windows();
    // Tasks run in place, and the runtime records which kind ran them.
    shell.runtime.task = [this](std::function<void()> work) {
      ran.push_back("task");
      // Running the work inline means every answer arrives before dispatch returns, which call()
      // needs when it counts answers.
      work();
    };
    shell.runtime.blocking = [this](std::function<void()> work) {
      ran.push_back("blocking");
      work();
    };
  }
  // Releasing here lets a sync held by hold_syncs finish, so a later test does not start while the
  // earlier test's sync is still waiting.
  void TearDown() override { release_sync(); }

  // Calls a command and returns its answer; fails the test when the name is not a command.
  Answer call(std::string_view name, const Json& args = Json::object()) {
    std::optional<Answer> got;
    int answers = 0;
    EXPECT_TRUE(dispatch(shell, name, args, [&](Answer answer) {
      ++answers;
      got = std::move(answer);
    })) << name;
    // Exactly one answer must have arrived by now. That holds only while tasks run inline; a
    // threaded runtime may answer after dispatch returns, so the threaded test below calls
    // dispatch directly.
    EXPECT_EQ(answers, 1) << name;
    return got.value_or(std::unexpected(std::string("no answer")));
  }

  // Delayed syncs wait until released, and count their runs.
  void hold_syncs() {
    // The wait ignores its argument and blocks on sync_released until `released` is true, so a
    // delayed sync stays pending while the test inspects it.
    cloud::set_sync_wait([this](uint64_t) {
      std::unique_lock guard(sync_lock);
      sync_released.wait(guard, [this] { return released; });
    });
    // Stands in for the sync itself: counts the run and reports success with 0.
    cloud::set_sync_run([this]() -> Result<uint64_t> {
      ++syncs;
      return 0;
    });
  }
  void release_sync() {
    {
      std::lock_guard guard(sync_lock);
      released = true;
    }
    sync_released.notify_all();
    // Polls for up to about one second (500 tries, 2 ms apart) for the pending sync to clear; it
    // does not fail if the sync is still pending after that.
    for (int i = 0; i < 500 && cloud::sync_pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
  Shell shell{app, std::make_shared<AppState>()};
  std::vector<std::string> ran;
  std::mutex sync_lock;
  std::condition_variable sync_released;
  // Guarded by sync_lock and read by the wait's predicate.
  bool released = false;
  // Atomic because the count may be raised on the thread that runs the sync while the test thread
  // reads it.
  std::atomic<int> syncs = 0;
};

TEST_F(Dispatcher, OnlyExactNamesAreCommands) {
  // Near misses by case, by a trailing space, the empty name and "emit" all make dispatch return
  // false, and the callback must never be called.
  for (std::string_view name : {"App_version", "app_version ", "", "emit", "no_such_command"})
    EXPECT_FALSE(dispatch(shell, name, Json::object(), [](Answer) { ADD_FAILURE() << "answered"; })) << name;
  // Answers are JSON text, so a string answer keeps its quotes.
  EXPECT_EQ(call("app_version").value(), R"("0.2.5")");
}

TEST_F(Dispatcher, MeetingsAndTheSyncAfterAnEdit) {
  hold_syncs();
  EXPECT_EQ(call("get_meeting", {{"id", "m1"}}).value(), "null");  // no such meeting: null, not a rejection
  EXPECT_FALSE(cloud::sync_pending());

  Json meeting = {{"id", "m1"}, {"title", "Standup"}, {"summary", "Agreed."}};
  EXPECT_EQ(call("save_meeting", {{"meeting", meeting}}).value(), "null");
  EXPECT_EQ(call("save_meeting", {{"meeting", meeting}}).value(), "null");
  EXPECT_TRUE(cloud::sync_pending());  // one delayed sync serves both saves
  EXPECT_EQ(Json::parse(call("get_meeting", {{"id", "m1"}}).value())["title"], "Standup");
  Json listed = Json::parse(call("list_meetings").value());
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["id"], "m1");

  EXPECT_EQ(call("delete_meeting", {{"id", "m1"}}).value(), "null");
  EXPECT_EQ(call("list_meetings").value(), "[]");
  release_sync();
  // Waits up to about one second for the released sync to run.
  for (int i = 0; i < 500 && syncs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Two saves and a delete made while the sync was pending come to a single run.
  EXPECT_EQ(syncs, 1);

  // A refused operation answers the store's outermost message and schedules nothing.
  auto refused = call("save_meeting", {{"meeting", {{"id", "../x"}}}});
  ASSERT_FALSE(refused);
  // The error text is the store's outermost message, with no chain of causes after it.
  EXPECT_EQ(refused.error(), "bad meeting id");
  EXPECT_FALSE(cloud::sync_pending());
}

// A null value counts as a missing key. A value of the wrong type gets an "invalid args" message
// that names both the key and the command.
TEST_F(Dispatcher, BadArgumentsRejectBeforeTheCommandRuns) {
  struct Case {
    const char* name;
    Json args;
    const char* rejection;
  } cases[] = {
      {"get_meeting", Json::object(), "command get_meeting missing required key id"},
      {"get_meeting", {{"id", nullptr}}, "command get_meeting missing required key id"},
      {"get_meeting", {{"id", 5}}, "invalid args `id` for command `get_meeting`: expected a string"},
      {"save_meeting", Json::object(), "command save_meeting missing required key meeting"},
      {"show_main", {{"meetingId", true}}, "invalid args `meetingId` for command `show_main`: expected a string or null"},
      {"cloud_workspace_sync", {{"enabled", "yes"}}, "invalid args `enabled` for command `cloud_workspace_sync`: expected a boolean"},
      {"transcribe_pcm", {{"pcm", ""}, {"prompt", ""}}, "command transcribe_pcm missing required key lang"},
  };
  for (const auto& one : cases) {
    auto got = call(one.name, one.args);
    ASSERT_FALSE(got) << one.name;
    EXPECT_EQ(got.error(), one.rejection);
  }
  // No rejected call reached code that asks for a window.
  EXPECT_TRUE(app->window_requests().empty());
  // The task's argument error came from inside the task, on the blocking pool.
  EXPECT_EQ(ran, (std::vector<std::string>{"task", "blocking"}));
}

TEST_F(Dispatcher, SettingsSaveAndTheThemeEvent) {
  Json settings = Json::parse(call("get_settings").value());
  settings["theme"] = "dark";
  EXPECT_EQ(call("save_settings", {{"settings", settings}}).value(), "null");
  EXPECT_EQ(Json::parse(call("get_settings").value())["theme"], "dark");
  // The save sent exactly one theme event, with the new theme as its JSON string payload.
  auto themes = app->named("theme");
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(*themes[0].payload, R"("dark")");

  // A write that fails answers the error and sends no event.
  auto file = store::data_dir() / "settings.json";
  std::filesystem::remove(file);
  // A folder at the settings file's path makes the next write fail.
  std::filesystem::create_directory(file);
  EXPECT_FALSE(call("save_settings", {{"settings", settings}}));
  // The count is still one: the failed save sent no further theme event.
  EXPECT_EQ(app->named("theme").size(), 1u);
  // Removes the folder again so that it does not stay at the settings path.
  std::filesystem::remove(file);
}

TEST_F(Dispatcher, WindowsAndThinCommands) {
  // With a null meetingId, the main window is shown and no open-meeting event is sent.
  EXPECT_EQ(call("show_main", {{"meetingId", nullptr}}).value(), "null");
  EXPECT_TRUE(app->named("open-meeting").empty());
  EXPECT_EQ(call("show_main", {{"meetingId", "m7"}}).value(), "null");
  // With an id, the event carries that id, and summarize is false.
  EXPECT_EQ(*app->named("open-meeting").at(0).payload, R"({"id":"m7","summarize":false})");
  EXPECT_EQ(call("show_live_window").value(), "null");
  EXPECT_EQ(app->window_requests().back(), "focus live");

  Json status = Json::parse(call("cloud_status").value());  // signed out
  EXPECT_TRUE(status["email"].is_null());
  EXPECT_TRUE(status["accountUrl"].get<std::string>().ends_with("/account"));
  EXPECT_TRUE(status["workspaceUrl"].get<std::string>().ends_with("/workspace"));

  Json tools = OrderedJson::parse(call("detect_cli").value());
  EXPECT_TRUE(tools["claude"].is_boolean() && tools["codex"].is_boolean());

  OrderedJson info = OrderedJson::parse(call("system_info").value());
  // The ordered parse keeps the answer's key order; dataDir must come first.
  EXPECT_EQ(info.begin().key(), "dataDir");
  EXPECT_EQ(info["dataDir"], store::data_dir().string());
  EXPECT_EQ(info["gpu"], transcribe::has_gpu());
  EXPECT_FALSE(info["whisper"].get<std::string>().empty());
  // englishModel is false while no file exists at the model's path. Writing any file there, as
  // below, makes it true.
  EXPECT_EQ(info["englishModel"], false);
  auto english = model::path(model::ENGLISH_MODEL).value();
  ASSERT_TRUE(files::create_directories(english.parent_path()));
  ASSERT_TRUE(files::write(english, "a model"));
  EXPECT_EQ(OrderedJson::parse(call("system_info").value())["englishModel"], true);

  // dismiss_prompt clears the prompt, adds the app's path to `dismissed` and asks for the live
  // window to be hidden.
  shell.state->prompt = detect::MicApp{"/usr/bin/zoom", "zoom", "Zoom"};
  EXPECT_EQ(call("dismiss_prompt").value(), "null");
  EXPECT_FALSE(shell.state->prompt);
  EXPECT_TRUE(shell.state->dismissed.contains("/usr/bin/zoom"));
  EXPECT_EQ(app->window_requests().back(), "hide live");

  EXPECT_EQ(call("cloud_google_cancel").value(), "null");
  EXPECT_TRUE(ran.empty());  // all of these answered on the calling thread
}

TEST_F(Dispatcher, RecordingCommandsWithoutARecording) {
  EXPECT_EQ(call("get_live").value(), R"({"recording":null,"prompt":null,"refining":[]})");
  shell.state->prompt = detect::MicApp{"/usr/bin/zoom", "zoom", "Zoom"};
  // The prompt appears in get_live by the MicApp's display name.
  EXPECT_EQ(call("get_live").value(), R"({"recording":null,"prompt":"Zoom","refining":[]})");
  // The start error is the display text as it stands; the prompt stays.
  auto refused = call("start_recording");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง — เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน");
  EXPECT_TRUE(shell.state->prompt);
  // Stopping with no recording is not an error.
  EXPECT_EQ(call("stop_recording").value(), "null");
  // Across these calls, one piece of work ran on the blocking hook and none ran as a task.
  EXPECT_EQ(ran, (std::vector<std::string>{"blocking"}));
}

TEST_F(Dispatcher, TasksAnswerFromTheirThreadAndFailuresShowTheOutermostMessage) {
  // Real threads replace the inline hooks, so the answer comes from another thread, and the test
  // waits on a condition variable instead of using call().
  shell.runtime = Runtime::threads();
  std::mutex lock;
  std::condition_variable done;
  std::optional<Answer> got;
  std::thread::id answered_on;
  ASSERT_TRUE(dispatch(shell, "download_model", {{"id", "no-such-model"}}, [&](Answer answer) {
    std::lock_guard guard(lock);
    got = std::move(answer);
    answered_on = std::this_thread::get_id();
    done.notify_all();
  }));
  std::unique_lock guard(lock);
  // Waits up to 10 s; the predicate guards against spurious wakeups and an answer that arrived
  // before the wait began.
  ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return got.has_value(); }));
  EXPECT_TRUE(answered_on != std::this_thread::get_id());
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().find(": "), std::string::npos) << got->error();  // no chain of causes
}

}  // namespace
}  // namespace duvuzav::app
