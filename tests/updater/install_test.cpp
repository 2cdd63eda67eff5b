/*
 * Tests update_install and install end to end against a loopback feed and an installer signed with
 * a fresh minisign key pair. InstallSeams replaces the public key, the path of this executable,
 * window hiding, exiting and, in some tests, starting the installer. The rest runs for real, so
 * another running copy is ended and the installer script really starts and writes out its
 * arguments. The tests cover the success path, the order of refusals and that they leave the
 * updates folder as found, progress events, installer file names, size limits, start failures and
 * the installer's signal mask.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <format>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "core/files.h"
#include "minisign_keys.h"
#include "support/fakes.h"
#include "support/http_server.h"
#include "updater/feed.h"
#include "updater/install.h"

extern char** environ;

namespace duvuzav::updater {
namespace {

using test::RecordedRequest;
using test::Reply;
namespace fs = std::filesystem;

Reply body_reply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// Splits text into the lines that end in '\n'; a final piece without one is dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Returns sorted file names; a missing folder gives an empty list because the error is ignored.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A loopback feed and installer, a test key pair, and an "installed program": a copy of `sleep` in
// a folder whose name holds a blank, standing in for this executable and its other running copies.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_MINISIGN();
    // Keys are made only after REQUIRE_MINISIGN, since the MinisignKeys constructor runs minisign
    // and throws when it fails.
    keys.emplace();
    updates = test::test_data_dir() / "updates";
    test::clear_data_dir();
    install_folder = dir / "install dir";
    fs::create_directories(install_folder);
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", install_folder / "duvuzav");

    use_test_seams();
    override_builtin_feed(server.url() + "/latest.json");

    // The installer is a shell script that writes each argument on its own line to args.part and
    // then renames it to args, so wait_for_args never reads a half-written list.
    installer = std::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{0}.part' && mv '{0}.part' '{0}'\n",
                            (dir / "args").string());
    signature = keys->signature(installer);
    // Left by an earlier attempt: must survive every refusal.
    fs::create_directories(updates);
    ASSERT_TRUE(files::write(updates / "old.run", "old"));
  }

  // Starts from the default seams and overrides only what the tests must control; the refusal loop
  // calls it again to undo each case's arrangement.
  void use_test_seams() {
    InstallSeams& seams = install_seams();
    seams = default_install_seams();
    seams.public_key = keys->public_key();
    seams.executable = [this]() -> Result<fs::path> { return install_folder / "duvuzav"; };
    seams.hide_windows = [this] { ++hidden; };
    // Exit codes are recorded instead of ending the test process.
    seams.exit = [this](int code) { exit_codes.push_back(code); };
  }

  void TearDown() override {
    install_seams() = default_install_seams();
    override_builtin_feed(std::nullopt);
    // Kills and reaps every copy still running, so no sleep outlives the test.
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Reads version, platform and signature at the time the feed is requested, so a case can change
  // them before run.
  Reply feed_reply() const {
    return Reply::json(200, std::format(R"({{"version":"{}","platforms":{{"{}":{{"url":"{}/setup.run","signature":"{}"}}}}}})",
                                        version, platform, server.url(), signature));
  }

  // update_install with stderr captured.
  Result<void> run(std::string& err) {
    ::testing::internal::CaptureStderr();
    auto result = update_install(app);
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // Runs the installed copy of sleep for 30 seconds as another running copy of the program; its
  // pid is kept for TearDown.
  pid_t start_other_copy() {
    std::string program = (install_folder / "duvuzav").string();
    char* argv[] = {program.data(), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    children.push_back(pid);
    return pid;
  }

  // Polls every 10 ms for up to 500 tries, about five seconds, because the installer runs on its
  // own after update_install returns.
  std::optional<std::string> wait_for_args() const {
    for (int i = 0; i < 500; ++i) {
      if (auto text = files::read(dir / "args")) return *text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& event : app->named("update-progress")) out.push_back(*event.json());
    return out;
  }

  // Member order matters: dir and the fields the server handler reads are declared before server,
  // so they are built before it and destroyed after it.
  test::TempDir dir;
  std::optional<test::MinisignKeys> keys;
  fs::path updates, install_folder;
  std::string installer, signature;
  std::string version = "v0.3.0", platform = "linux-x86_64";
  std::function<Reply()> installer_reply = [this] { return body_reply(installer); };
  test::HttpServer server{[this](const RecordedRequest& request) {
    return request.path() == "/latest.json" ? feed_reply() : installer_reply();
  }};
  std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
  int hidden = 0;
  std::vector<int> exit_codes;
  std::vector<pid_t> children;
};

TEST_F(UpdateInstall, VerifiedInstallerIsStoredTheOtherCopiesEndAndTheInstallerStarts) {
  pid_t other = start_other_copy();
  std::string err;
  auto result = run(err);
  ASSERT_TRUE(result) << result.error().full() << "\n" << err;
  EXPECT_EQ(err, "");

  // The updates folder holds only the verified installer, executable by the user.
  EXPECT_EQ(names_in(updates), std::vector<std::string>{"Duvuzav-Setup-v0.3.0.run"});
  EXPECT_EQ(files::read(updates / "Duvuzav-Setup-v0.3.0.run").value(), installer);
  // Exactly read, write and execute for the owner, nothing for group and others.
  EXPECT_EQ(fs::status(updates / "Duvuzav-Setup-v0.3.0.run").permissions() & fs::perms::all, fs::perms::owner_all);

  // The other running copy was ended.
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  // Removed from children because it is reaped here; otherwise TearDown would kill and wait for it
  // again.
  std::erase(children, other);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // The installer got three arguments, the folder unquoted despite its blank.
  auto args = wait_for_args();
  ASSERT_TRUE(args);
  EXPECT_EQ(lines_of(*args), (std::vector<std::string>{"/S", "/UPDATE", "/D=" + install_folder.string()}));
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(exit_codes, std::vector<int>{0});

  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  // The first event reports nothing downloaded yet against the length the server announced; the
  // last event is compared as raw payload text.
  EXPECT_EQ(events.front(), Json::parse(std::format(R"({{"downloaded":0,"total":{}}})", installer.size())));
  EXPECT_EQ(app->named("update-progress").back().payload,
            std::format(R"({{"downloaded":{0},"total":{0}}})", installer.size()));
}

TEST_F(UpdateInstall, RefusalsComeInOrderAndLeaveTheDiskAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string expected;
    std::string stderr_start;
    // False marks refusals that must come before any request; the recording checks come first.
    bool network = true;
  } cases[] = {
      {"a recording runs", [] { install_seams().recording_running = [] { return true; }; },
       std::string(REFUSED_WHILE_RECORDING), "", false},
      {"the extension records", [] { install_seams().extension_recording = [] { return true; }; },
       std::string(REFUSED_WHILE_RECORDING), "", false},
      {"same version", [this] { version = "0.2.5"; }, std::string(UP_TO_DATE), ""},
      {"older version", [this] { version = "0.1.9"; }, std::string(UP_TO_DATE), ""},
      {"no version", [this] { version = "nightly"; }, std::string(UP_TO_DATE), ""},
      {"no entry for Linux (checked after the version)", [this] { platform = "windows-x86_64"; },
       "ยังไม่มีเวอร์ชันใหม่สำหรับ Linux", ""},
      {"installer 404", [this] { installer_reply = [] { return Reply::json(404, "gone"); }; },
       std::string(DOWNLOAD_FAILED), "[update] download: HTTP status 404 Not Found for url"},
      {"installer cut off",
       [this] {
         installer_reply = [this] {
           Reply reply = body_reply(installer);
           reply.close_after = 5;
           return reply;
         };
       },
       std::string(DOWNLOAD_FAILED), "[update] download: "},
      {"signature of another file", [this] { signature = keys->signature(installer + "\n# changed"); },
       std::string(VERIFY_FAILED), "[update] signature: signature does not match: "},
      {"signature by another key", [this] { signature = test::MinisignKeys().signature(installer); },
       std::string(VERIFY_FAILED), "[update] signature: signature does not match: "},
      {"legacy signature", [this] { signature = keys->signature(installer, /*legacy=*/true); },
       std::string(VERIFY_FAILED), "[update] signature: signature does not match: legacy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    server.clear_requests();
    std::string err;
    auto result = run(err);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), c.expected);
    if (c.stderr_start.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_TRUE(err.starts_with(c.stderr_start) && err.ends_with("\n")) << err;
    EXPECT_EQ(server.requests().empty(), !c.network);
    // The old.run left by SetUp survives unchanged, and no new file remains.
    EXPECT_EQ(names_in(updates), std::vector<std::string>{"old.run"});
    EXPECT_EQ(files::read(updates / "old.run").value(), "old");
    EXPECT_EQ(hidden, 0);
    EXPECT_TRUE(exit_codes.empty());

    // Restores every field a case may have changed before the next case runs.
    use_test_seams();
    version = "v0.3.0";
    platform = "linux-x86_64";
    signature = keys->signature(installer);
    installer_reply = [this] { return body_reply(installer); };
  }
  // No refusal ever started the installer script.
  EXPECT_FALSE(fs::exists(dir / "args"));
}

TEST_F(UpdateInstall, ProgressIsReportedAtMostOncePerQuarterMebibyteAndEndsComplete) {
  std::vector<fs::path> started;
  // The installer is not started; only the file it would start is recorded, once per loop round.
  install_seams().start_installer = [&](const fs::path& file, const fs::path&) -> Result<void> {
    started.push_back(file);
    return {};
  };
  // Pads the script with one comment line, "# " plus x's plus "\n", to exactly 600,000 bytes; the
  // signature is then made again for the new text.
  installer += "# " + std::string(600'000 - installer.size() - 3, 'x') + "\n";
  ASSERT_EQ(installer.size(), 600'000u);
  signature = keys->signature(installer);

  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "length announced" : "chunked, no length");
    app->events.clear();
    installer_reply = [&] {
      Reply reply = body_reply(installer);
      // Sent in 100,000-byte pieces with 5 ms pauses, so progress can be seen between pieces.
      reply.piece_size = 100'000;
      reply.piece_pause = std::chrono::milliseconds(5);
      reply.chunked = !announced;
      return reply;
    };
    ASSERT_TRUE(install(app));
    auto events = progress();
    // Without an announced length the total is null until the last event, which gives the received
    // size as the total.
    Json total = announced ? Json(600'000) : Json(nullptr);
    // First {0, total}; in between one event per 262,144 bytes or more; last {600000, 600000}.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front(), (Json{{"downloaded", 0}, {"total", total}}));
    uint64_t previous = 0;
    // With steps of at least 262,144 bytes, 600,000 bytes leave room for at most two events in
    // between, since three would need 786,432; the test expects exactly two.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      uint64_t downloaded = events[i]["downloaded"];
      EXPECT_GE(downloaded - previous, PROGRESS_STEP);
      EXPECT_EQ(events[i]["total"], total);
      previous = downloaded;
    }
    EXPECT_EQ(events.back(), (Json{{"downloaded", 600'000}, {"total", 600'000}}));
  }
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(UpdateInstall, FeedVersionNeverLeadsTheInstallerOutOfTheUpdatesFolder) {
  std::vector<fs::path> started;
  install_seams().start_installer = [&](const fs::path& file, const fs::path&) -> Result<void> {
    started.push_back(file);
    return {};
  };
  version = "0.3.0-x/../../../escape\xe0\xb8\x81";  // reads as 0.3.0
  ASSERT_TRUE(install(app));
  // The feed version is used verbatim in the file name with '/' turned into '_', so "/../" cannot
  // lead out of the updates folder.
  EXPECT_EQ(names_in(updates), std::vector<std::string>{"Duvuzav-Setup-0.3.0-x_.._.._.._escape_.run"});
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], updates / "Duvuzav-Setup-0.3.0-x_.._.._.._escape_.run");
  // Blanks, '/', '\\' and ':' become '_', while letters, '+', '-', '_' and '.' are kept.
  EXPECT_EQ(installer_name("a b/c\\d:e+f-g_h.i"), "Duvuzav-Setup-a_b_c_d_e+f-g_h.i.run");
}

TEST_F(UpdateInstall, ImplausibleSizesFailLikeADownloadFailure) {
  struct Case {
    const char* what;
    uint64_t limit;
    std::function<Reply()> reply;
  } cases[] = {
      {"announced length far beyond memory", INSTALLER_LIMIT,
       [this] {
         Reply reply = body_reply(installer);
         // Announces 2^62 bytes while the actual body is the small installer, so the refusal comes
         // from the announced length.
         reply.announced_length = uint64_t{1} << 62;
         return reply;
       }},
      {"more received than the limit, no length announced", 1000,
       [] {
         // Sends 5,000 bytes with no length against a limit of 1,000, so the refusal comes from
         // counting the bytes received.
         Reply reply = body_reply(std::string(5000, '#'));
         reply.chunked = true;
         return reply;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install_seams().installer_limit = c.limit;
    installer_reply = c.reply;
    std::string err;
    auto result = run(err);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), DOWNLOAD_FAILED);
    EXPECT_TRUE(err.starts_with("[update] download: the installer is larger than")) << err;
    // Neither case leaves a partial file behind.
    EXPECT_EQ(names_in(updates), std::vector<std::string>{"old.run"});
  }
}

TEST_F(UpdateInstall, InstallerThatCannotStartRejectsWithTheWholeCauseChain) {
  install_seams().start_installer = [](const fs::path&, const fs::path& folder) {
    // A real start that fails because the file does not exist.
    return run_installer("/nonexistent/Duvuzav-Setup.run", folder);
  };
  std::string err;
  auto result = run(err);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "เปิดตัวติดตั้งไม่ได้: No such file or directory (os error 2)");
  EXPECT_EQ(result.error().chain.size(), 1u);  // one message: the dispatcher shows it whole
  // The verified installer stays, the windows stay hidden, the program keeps running.
  EXPECT_EQ(names_in(updates), std::vector<std::string>{"Duvuzav-Setup-v0.3.0.run"});
  EXPECT_EQ(hidden, 1);
  EXPECT_TRUE(exit_codes.empty());
}

// The installer outlives the program, which holds its requests to end (SIGTERM, SIGINT, SIGHUP)
// blocked: it starts with nothing blocked, so that it can be stopped as usual. Perl keeps the mask
// it starts with, where a shell would clear it.
TEST(Installer, StartsWithNoSignalBlocked) {
  test::TempDir dir;
  const auto record = (dir / "mask").string();
  ASSERT_TRUE(files::write(dir / "setup.run",
                           "#!/usr/bin/perl\n"
                           "open(my $status, '<', '/proc/self/status') or die;\n"
                           "my @mask = grep { /^SigBlk/ } <$status>;\n"
                           "open(my $out, '>', '" + record + ".part') or die;\n"
                           "print $out @mask;\n"
                           "close($out);\n"
                           "rename('" + record + ".part', '" + record + "');\n",
                           0700));
  // Blocks the three signals in this thread only around run_installer, so the child would inherit
  // them if run_installer kept the mask; the old mask is restored right after.
  sigset_t held, saved;
  sigemptyset(&held);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &saved);
  auto started = run_installer(dir / "setup.run", dir.path());
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(started) << started.error().full();

  auto mask = files::read(record);
  for (int i = 0; i < 500 && !mask; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mask = files::read(record);
  }
  ASSERT_TRUE(mask);
  // Sixteen hex zeros mean no signal is blocked in the installer.
  EXPECT_EQ(*mask, "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace duvuzav::updater
