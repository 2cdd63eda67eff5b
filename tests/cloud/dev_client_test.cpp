/*
 * Runs the built executable as a child process with `--cloud` subcommands and checks its exit
 * code, stdout, stderr and the requests the in-process fake service recorded. CloudCommand spawns
 * the child with a merged environment and with both output streams sent to files. The DevClient
 * fixture owns the fake service, a temporary folder whose "data" subfolder is the child's data
 * folder, and helpers that plant a session, filter recorded requests and write input files. Most
 * tests run each command to completion through cloud(); the Google test calls start and finish
 * separately so it can act as the browser while the child waits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "cloud/dev_client.h"
#include "cloud/fingerprint.h"
#include "cloud/google_sign_in.h"
#include "cloud/request.h"
#include "cloud/sync_state.h"
#include "core/crash.h"
#include "core/files.h"
#include "core/http.h"
#include "support/fake_cloud.h"
#include "support/fakes.h"

// The process environment, declared here so start() can copy it as the base of the child's
// environment.
extern char** environ;

namespace duvuzav::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Compared byte for byte against stderr, trailing newline included, for every unrecognised
// subcommand.
constexpr const char* USAGE_LINE = "error: usage: --cloud send-code|verify|me|summarize|sign-out\n";

// code stays -1 when the child never started, because finish returns the default Outcome for a pid
// of 0 or less.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// The built executable run as `duvuzav --cloud ...` against the fake service, with its own data
// folder; its stdout and stderr go to files the test reads as they grow.
struct CloudCommand {
  // Each name set to a value adds or replaces that variable in the child's copy; std::nullopt
  // removes it, as the fixture does for DUVUZAV_PRINT_URLS.
  std::map<std::string, std::optional<std::string>> env;  // over this process's environment

  // argv holds pointers into argv_text, so argv_text must stay alive until posix_spawn returns;
  // both are locals of this call.
  pid_t start(const std::vector<std::string>& args, const fs::path& folder) {
    out_path = folder / "stdout";
    err_path = folder / "stderr";
    std::vector<std::string> argv_text = {DUVUZAV_EXECUTABLE, "--cloud"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // A std::map, so the child gets its variables sorted by name with one value each; entries
    // without '=' are dropped.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
      std::string text = *entry;
      auto equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // The overrides are applied after the copy so they win over inherited values.
    for (const auto& [name, value] : env) {
      if (value)
        merged[name] = *value;
      else
        merged.erase(name);
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
    // Like argv, envp points into env_text and needs it alive through the spawn.
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null so a command that reads input sees end of file instead of blocking the
    // test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC makes each start overwrite the previous run's files in the same folder, so every
    // Outcome holds only its own command's output.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path with no PATH search and returns an error number rather
    // than setting errno.
    int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(started, 0);
    return started == 0 ? pid : -1;
  }

  // Polls every 5ms for up to 60s; past the deadline the child is killed and reaped so no zombie
  // stays, and the test is failed.
  Outcome finish(pid_t pid) {
    Outcome outcome;
    if (pid <= 0) return outcome;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the command did not end";
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    // A signal death maps to 128 plus the signal number, e.g. SIGKILL (9) after the deadline gives
    // 137.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after the child has ended, so the files are complete; a missing file reads as "".
    outcome.out = files::read(out_path).value_or("");
    outcome.err = files::read(err_path).value_or("");
    return outcome;
  }

  fs::path out_path, err_path;
};

struct DevClient : ::testing::Test {
  // The temporary folder starts empty, so the data folder has to be made before any command runs.
  void SetUp() override { ASSERT_TRUE(files::create_directories(data)); }

  Outcome cloud(const std::vector<std::string>& args) { return command.finish(command.start(args, folder.path())); }
  // Writes a session the service issued straight into the session file, skipping the send-code and
  // verify round trip.
  void sign_in() {
    ASSERT_TRUE(files::write(data / "cloud-session.json",
                             service.issue_session("user@example.com", 4102444800000).dump()));
  }
  // Matches "METHOD path" joined by one space, e.g. "GET /me".
  std::vector<RecordedRequest> sent_to(const std::string& route) {
    std::vector<RecordedRequest> out;
    for (auto& request : service.requests())
      if (request.method + " " + request.path() == route) out.push_back(request);
    return out;
  }
  fs::path write_file(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(files::write(folder / name, bytes));
    return folder / name;
  }

  FakeCloud service;
  TempDir folder;
  fs::path data = folder / "data";
  // The child sees this test's data folder and never inherits DUVUZAV_PRINT_URLS from the test
  // runner.
  CloudCommand command{{{"DUVUZAV_DATA", data.string()}, {"DUVUZAV_PRINT_URLS", std::nullopt}}};
};

TEST_F(DevClient, UnknownSubcommandsAreAUsageErrorAndSendNothing) {
  // Near misses of real names (case, surrounding spaces, typos, underscores) plus no argument, an
  // empty one and "--help"; each must give exit 1, the usage line, empty stdout and no request at
  // all.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {""}, {"ME"}, {"signout"}, {"sign_out"}, {"me "}, {" me"}, {"mee"}, {"sync-off"}, {"--help"}}) {
    Outcome outcome = cloud(args);
    // Labels the no-argument case in failure messages, where args[0] does not exist.
    std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(outcome.code, 1) << shown;
    EXPECT_EQ(outcome.err, USAGE_LINE) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(DevClient, SignInAccountAndSharesAsAUserRunsThem) {
  Outcome sent = cloud({"send-code", "  user@example.com \t"});
  EXPECT_EQ(sent.code, 0) << sent.err;
  EXPECT_EQ(sent.out, "null\n");
  EXPECT_EQ(sent_to("POST /auth/send-code").back().body, R"({"email":"user@example.com"})");

  // The code has a trailing space and a third argument is extra; verify still succeeds, so both
  // are tolerated.
  Outcome verified = cloud({"verify", " user@example.com", std::string(FakeCloud::CODE) + " ", "ignored"});
  ASSERT_EQ(verified.code, 0) << verified.err;
  Json session = Json::parse(verified.out);
  // Compact output with keys in sorted order: email first, then expiresAt, and it ends with a
  // string value (the token).
  EXPECT_TRUE(verified.out.starts_with(R"({"email":"user@example.com","expiresAt":)")) << verified.out;
  EXPECT_TRUE(verified.out.ends_with("\"}\n")) << verified.out;
  EXPECT_TRUE(service.token_valid(session["token"]));
  // The stored session file holds the same JSON the command printed.
  EXPECT_EQ(Json::parse(*files::read(data / "cloud-session.json")), session);

  Outcome me = cloud({"me"});
  EXPECT_EQ(me.code, 0) << me.err;
  EXPECT_EQ(me.out, R"({"email":"user@example.com","name":"","plan":"free","workspaceSync":false})"
                    "\n");
  // Later commands authenticate with the stored token as a bearer header.
  EXPECT_EQ(sent_to("GET /me").back().header("authorization"), "Bearer " + session["token"].get<std::string>());

  // Unlike the email, the name keeps its surrounding spaces and embedded quotes exactly.
  Outcome named = cloud({"set-name", " สมชาย \"ใจดี\" "});
  EXPECT_EQ(named.out, R"({"name":" สมชาย \"ใจดี\" "})"
                       "\n");
  EXPECT_EQ(service.account_name(), " สมชาย \"ใจดี\" ");

  fs::path share_file = write_file("share.json", R"({"title": "ประชุม", "meetingId": "desktop-1", "expiresInDays": null})");
  Outcome shared = cloud({"share", share_file.string()});
  ASSERT_EQ(shared.code, 0) << shared.err;
  Json record = Json::parse(shared.out);
  // The printed record is the reply with the link built as the service address plus "/s/" plus the
  // id.
  EXPECT_EQ(shared.out, R"({"expiresAt":null,"id":")" + record["id"].get<std::string>() + R"(","url":")" +
                            service.url() + "/s/" + record["id"].get<std::string>() + "\"}\n");
  EXPECT_EQ(sent_to("POST /shares").back().body, R"({"expiresInDays":null,"meetingId":"desktop-1","title":"ประชุม"})");
  Outcome listed = cloud({"shares"});
  EXPECT_EQ(listed.out, R"({"shares":[)" + json::compact(record) + "]}\n");
  Outcome unshared = cloud({"unshare", record["id"]});
  EXPECT_EQ(unshared.out, "null\n");
  EXPECT_EQ(cloud({"shares"}).out, "{\"shares\":[]}\n");

  // An array goes out as the body as it is.
  fs::path array_file = write_file("array.json", "[1, \"two\", {\"b\": 1, \"a\": 2}]\n");
  EXPECT_EQ(cloud({"share", array_file.string()}).code, 0);
  // Nested object keys are sorted too ("a" before "b") and all whitespace is removed.
  EXPECT_EQ(sent_to("POST /shares").back().body, R"([1,"two",{"a":2,"b":1}])");

  Outcome out = cloud({"sign-out"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "null\n");
  // sign-out both deletes the local session file and revokes the token on the service.
  EXPECT_FALSE(files::exists(data / "cloud-session.json"));
  EXPECT_FALSE(service.token_valid(session["token"]));
  Outcome again = cloud({"sign-out"});  // no session file: still fine
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "null\n");
}

// First every signed-in command is tried without a session: each fails locally with the
// not-signed-in message, except verify, which reaches the service.
TEST_F(DevClient, FailuresPrintTheWholeErrorAndExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } signed_out[] = {
      {{"me"}, "error: " + std::string(cloud::NOT_SIGNED_IN) + "\n"},
      {{"set-name", "x"}, "error: " + std::string(cloud::NOT_SIGNED_IN) + "\n"},
      {{"shares"}, "error: " + std::string(cloud::NOT_SIGNED_IN) + "\n"},
      {{"unshare", "s"}, "error: " + std::string(cloud::NOT_SIGNED_IN) + "\n"},
      {{"sync-on"}, "error: " + std::string(cloud::NOT_SIGNED_IN) + "\n"},
      {{"verify", "user@example.com"}, "error: wrong or expired code\n"},  // the code went as ""
  };
  for (const auto& c : signed_out) {
    Outcome outcome = cloud(c.args);
    EXPECT_EQ(outcome.code, 1) << c.args[0];
    EXPECT_EQ(outcome.err, c.err) << c.args[0];
    EXPECT_EQ(outcome.out, "") << c.args[0];
  }
  // The missing code argument was sent as an empty string, alongside client "desktop".
  EXPECT_EQ(sent_to("POST /auth/verify").back().body, R"({"client":"desktop","code":"","email":"user@example.com"})");
  // Only the verify went out, so the signed-out commands sent nothing.
  EXPECT_EQ(service.requests().size(), 1u);

  sign_in();
  service.clear_requests();
  struct File {
    std::string path;
    std::string err;
  } files_[] = {
      {write_file("bom.json", "\xEF\xBB\xBF{\"title\": \"x\"}").string(), "error: expected value at line 1 column 1\n"},
      {write_file("words.json", "share this please").string(),
       "error: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
       "'s'\n"},
      {write_file("two.json", "{} {}").string(),
       "error: parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; expected end of "
       "input\n"},
      {write_file("latin1.json", "\"caf\xE9\"").string(), "error: stream did not contain valid UTF-8\n"},
      {(folder / "missing.json").string(), "error: No such file or directory (os error 2)\n"},
      {"", "error: No such file or directory (os error 2)\n"},
  };
  // A byte-order mark, plain words, two values, Latin-1 bytes, a missing file and an empty path
  // all fail while reading the file, before any request.
  for (const auto& f : files_) {
    Outcome outcome = cloud({"share", f.path});
    EXPECT_EQ(outcome.code, 1) << f.path;
    EXPECT_EQ(outcome.err, f.err) << f.path;
  }
  EXPECT_TRUE(service.requests().empty());

  // A 503 with an empty body is reported as the status code and its reason phrase.
  service.answer("GET /shares", Reply::json(503, ""));
  EXPECT_EQ(cloud({"shares"}).err, "error: HTTP 503 Service Unavailable\n");
}

TEST_F(DevClient, SignOutWithoutTheServiceStillForgetsTheSession) {
  sign_in();
  // Port 1 on loopback is not listening, so the revoke request cannot reach any service.
  command.env["DUVUZAV_CLOUD_URL"] = "http://127.0.0.1:1";
  Outcome out = cloud({"sign-out"});
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out, "null\n");
  EXPECT_FALSE(files::exists(data / "cloud-session.json"));
  // With the session gone, sync prints 0 and does nothing.
  Outcome me = cloud({"sync"});
  EXPECT_EQ(me.out, "0\n");  // no session: nothing to do
}

TEST_F(DevClient, SyncOnSwitchesOnlyAndSyncSyncs) {
  sign_in();
  ASSERT_TRUE(files::create_directories(data / "meetings"));
  Json meeting = {{"id", "desktop-1"}, {"title", "Zoom 5/3 14:07"}, {"startedAt", 1}, {"endedAt", 2},
                  {"entries", Json::parse(R"([{"id": "0-1", "speaker": "ฉัน", "text": "สวัสดี", "t": 0}])")}};
  ASSERT_TRUE(files::write(data / "meetings" / "desktop-1.json", meeting.dump()));

  // The account starts with workspace sync off, so sync uploads nothing even with a meeting on
  // disk.
  EXPECT_EQ(cloud({"sync"}).out, "0\n");  // workspace sync is off on the account
  Outcome on = cloud({"sync-on"});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out, "null\n");
  // sync-on asks to enable sync and not to delete cloud data.
  EXPECT_EQ(service.workspace_switch(), Json({{"deleteCloud", false}, {"enabled", true}}));
  // Switching sync on does not itself fetch changes.
  EXPECT_TRUE(sent_to("GET /sync/changes").empty());

  Outcome synced = cloud({"sync"});
  EXPECT_EQ(synced.code, 0) << synced.err;
  EXPECT_EQ(synced.out, "1\n");
  // The uploaded meeting carries an app name taken from its title's leading "Zoom".
  EXPECT_EQ(service.web_meetings()["desktop-1"]["app"], "Zoom");
  Json state = Json::parse(*files::read(data / "cloud-sync.json"));
  // The sync state maps each meeting id to the fingerprint of what was uploaded.
  EXPECT_EQ(state["desktop-1"], cloud::fingerprint(meeting));

  // A title change on the web is merged into the local file; nothing is uploaded, so stdout is 0
  // while stderr reports the change.
  service.add_web_change({{"id", "desktop-1"}, {"title", "จากเว็บ"}});
  Outcome merged = cloud({"sync"});
  EXPECT_EQ(merged.out, "0\n");
  EXPECT_NE(merged.err.find("[sync] 1 meeting(s) changed on the web\n"), std::string::npos) << merged.err;
  EXPECT_EQ(Json::parse(*files::read(data / "meetings" / "desktop-1.json"))["title"], "จากเว็บ");
}

TEST_F(DevClient, SummarizeAsksOrSummarizesByTheShapeOfTheFile) {
  sign_in();
  std::string transcript = "Meeting: Weekly\n<transcript>\n[00:00] ฉัน: สวัสดีครับ\n</transcript>";
  Outcome summary = cloud({"summarize", write_file("summary.txt", transcript).string()});
  EXPECT_EQ(summary.code, 0) << summary.err;
  // The reply text embeds transcript.size(), a byte count of the UTF-8 text, so the expected
  // output is built from it rather than written out.
  EXPECT_EQ(summary.out, R"({"model":"fake-model","text":"# Summary\n)" + std::to_string(transcript.size()) +
                             R"( characters, th"})"
                             "\n");
  EXPECT_EQ(Json::parse(sent_to("POST /summarize").back().body)["format"], "general");

  // A trailing "\n\nQuestion: ..." turns the request into POST /ask: the text before it becomes
  // context and the question keeps its trailing space.
  Outcome answer = cloud({"summarize", write_file("question.txt", transcript + "\n\nQuestion: who spoke? ").string()});
  EXPECT_EQ(answer.code, 0) << answer.err;
  EXPECT_EQ(answer.out, R"({"model":"fake-model","text":"Answer: who spoke? "})"
                        "\n");
  EXPECT_EQ(Json::parse(sent_to("POST /ask").back().body),
            Json({{"context", transcript}, {"lang", "en"}, {"question", "who spoke? "}}));

  Outcome missing = cloud({"summarize", (folder / "nothing.txt").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: No such file or directory (os error 2)\n");
  ::unlink((data / "cloud-session.json").c_str());
  Outcome signed_out = cloud({"summarize", (folder / "summary.txt").string()});
  EXPECT_EQ(signed_out.err, "error: " + std::string(cloud::NOT_SIGNED_IN) + "\n");
}

TEST_F(DevClient, GoogleSignInPrintsTheStartPageThenTheSession) {
  std::mutex lock;
  std::string challenge;
  // Records the challenge and redirects to the return address with a handoff whose '+' decodes to
  // a space, giving the code "one time".
  service.on("GET /auth/google/start", [&](const RecordedRequest& request) {
    std::string query = request.target.substr(request.target.find('?') + 1);
    std::lock_guard guard(lock);
    challenge = cloud::query_param(query, "challenge").value_or("");
    Reply reply;
    reply.status = 302;
    reply.headers.emplace_back("Location", cloud::query_param(query, "return").value_or("") + "?handoff=one+time");
    return reply;
  });
  // Accepts the redeem only when the code matches and the verifier hashes to the recorded
  // challenge; the lock is shared with the start handler.
  service.on("POST /auth/google/redeem", [&](const RecordedRequest& request) {
    Json body = Json::parse(request.body);
    std::lock_guard guard(lock);
    if (body["code"] != "one time" || cloud::challenge_for(body.value("verifier", "")) != challenge)
      return Reply::json(400, R"({"error":"verifier does not match"})");
    return Reply::json(200, service.issue_session("google@example.com", 4102444800000).dump());
  });
  // An empty but present value replaces the removed default, so the child prints "open: <address>"
  // on stdout, which the loop below reads.
  command.env["DUVUZAV_PRINT_URLS"] = "";
  pid_t child = command.start({"google"}, folder.path());

  // The browser: waits for the printed start address, visits it and follows the service back.
  std::string link;
  // Polls the growing stdout file for up to 2000 × 5ms ≈ 10s until a whole line is there; substr
  // drops the 6 characters of "open: " and the newline.
  for (int i = 0; i < 2000 && link.empty(); ++i) {
    std::string printed = files::read(command.out_path).value_or("");
    if (printed.starts_with("open: ") && printed.ends_with("\n")) link = printed.substr(6, printed.size() - 7);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(link.starts_with(service.url() + "/auth/google/start?return=http://127.0.0.1:")) << link;
  http::Request visit;
  visit.url = link;
  visit.follow_redirects = true;
  visit.total_timeout = 10s;
  // Following the redirect lands on the child's loopback listener, which answers with the
  // signed-in page.
  http::Response page = http::perform(visit);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("เข้าสู่ระบบแล้ว"), std::string::npos);

  Outcome outcome = command.finish(child);
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  auto stored = files::read(data / "cloud-session.json");
  ASSERT_TRUE(stored);
  Json session = Json::parse(*stored);
  EXPECT_EQ(session["email"], "google@example.com");
  // stdout holds the open line and then the stored session in compact form.
  EXPECT_EQ(outcome.out, "open: " + link + "\n" + json::compact(session) + "\n");
}

// EXPECT_EXIT runs the block in a separate process; without DUVUZAV_DATA the tool exits with 101
// and its stderr must contain "set DUVUZAV_DATA". The crash log path points into the temporary
// folder.
TEST(DevClientTool, WithoutDataFolderTheToolStopsAsOnAnInternalFailure) {
  TempDir folder;
  EXPECT_EXIT(
      {
        crash::set_log_path((folder / "crash.log").string());
        ::unsetenv("DUVUZAV_DATA");
        cloud::cloud_tool({"duvuzav", "--cloud", "me"});
      },
      ::testing::ExitedWithCode(101), "set DUVUZAV_DATA");
}

}  // namespace
}  // namespace duvuzav::test
