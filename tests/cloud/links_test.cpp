#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "cloud/links.h"
#include "core/files.h"
#include "support/fakes.h"

namespace duvuzav::test {
namespace {

TEST(Links, OnlyHttpsAndLoopbackLinksAreOpened) {
  TempDir empty_path;
  ScopedEnv path("PATH", empty_path.path().string());  // nothing can be started from here
  ScopedEnv print("DUVUZAV_PRINT_URLS", std::nullopt);
  for (const char* link : {"HTTPS://example.com", "http://localhost:8080/", "http://example.com", "mailto:a@b.c",
                           "file:///etc/passwd", "example.com", "", " https://example.com", "javascript:alert(1)"}) {
    auto opened = cloud::open_in_browser(link);
    ASSERT_FALSE(opened) << link;
    EXPECT_EQ(opened.error().chain, std::vector<std::string>{"not a web link"}) << link;
  }
  // Accepted links reach the start of the browser (which fails here, with the system's error).
  for (const char* link :
       {"https://example.com", "http://127.0.0.1", "http://127.0.0.1:5/signed-in", "http://127.0.0.12"}) {
    auto opened = cloud::open_in_browser(link);
    ASSERT_FALSE(opened) << link;
    EXPECT_EQ(opened.error().message(), "No such file or directory (os error 2)") << link;
  }
}

TEST(Links, PrintUrlsWritesTheLinkInsteadOfOpeningIt) {
  TempDir empty_path;
  ScopedEnv path("PATH", empty_path.path().string());
  ScopedEnv print("DUVUZAV_PRINT_URLS", "");  // set, even empty, is enough
  testing::internal::CaptureStdout();
  auto opened = cloud::open_in_browser("https://cloud.duvuzav.example/account?x=1&y=ไทย");
  auto refused = cloud::open_in_browser("ftp://x");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(opened);
  EXPECT_FALSE(refused);
  EXPECT_EQ(out, "open: https://cloud.duvuzav.example/account?x=1&y=ไทย\n");
}

// Where a stand-in program records, as it starts, its arguments, its signal mask and ignored signals
// (two hexadecimal masks) and its open descriptors, one a line. Perl changes neither mask as it
// starts, where a shell would clear the blocked one.
std::string recording_program(const std::filesystem::path& record) {
  return "#!/usr/bin/perl\n"
         "select(undef, undef, undef, 0.5);\n"
         "open(my $status, '<', '/proc/self/status') or die;\n"
         "my @masks = map { /^Sig(?:Blk|Ign):\\s*(\\S+)/ ? \"$1\\n\" : () } <$status>;\n"
         "close($status);\n"
         "opendir(my $fds, '/proc/self/fd') or die;\n"
         "my @open = map { \"$_\\n\" } grep { /^\\d+$/ } readdir($fds);\n"
         "open(my $out, '>', '" + record.string() + ".tmp') or die;\n"
         "print $out scalar(@ARGV), \"\\n\", map({ \"$_\\n\" } @ARGV), @masks, @open;\n"
         "close($out);\n"
         "rename('" + record.string() + ".tmp', '" + record.string() + "');\n";
}

TEST(Links, BrowserGetsTheLinkAsOneArgumentAndNothingElseOfOurs) {
  TempDir bin;
  auto record = bin / "record";
  ASSERT_TRUE(files::write(bin / "xdg-open", recording_program(record), 0700));
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ScopedEnv print("DUVUZAV_PRINT_URLS", std::nullopt);

  // A descriptor opened without close-on-exec, as a careless library might.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  int leaked = ::fcntl(pipe_ends[0], F_DUPFD, 200);
  ASSERT_GE(leaked, 200);
  // The desktop program holds its requests to end blocked, and a program may ignore SIGPIPE: a
  // browser that took either on could not be stopped as usual.
  sigset_t held, saved;
  sigemptyset(&held);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &saved);
  auto previous_pipe = std::signal(SIGPIPE, SIG_IGN);

  std::string link = "https://example.com/a b;$(touch x)&c='d'";
  auto opened = cloud::open_in_browser(link);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  std::signal(SIGPIPE, previous_pipe);
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_FALSE(files::exists(record));  // returned without waiting for the browser
  for (int i = 0; i < 200 && !files::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::close(leaked);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);

  auto recorded = files::read(record);
  ASSERT_TRUE(recorded);
  std::istringstream lines(*recorded);
  std::string count, argument, blocked, ignored, fd;
  std::getline(lines, count);
  std::getline(lines, argument);
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(argument, link);
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << blocked;
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ignored;
  while (std::getline(lines, fd)) EXPECT_LT(std::stoi(fd), 100) << "descriptor " << fd << " was inherited";
}

TEST(Links, TextLanguageCountsThaiAgainstAsciiLetters) {
  struct Case {
    std::string text;
    const char* lang;
  } cases[] = {
      {"", "th"},
      {"123 !?., ()", "th"},                 // neither side: zero is not more than zero
      {"abcdefghij" "กขคงจ", "th"},          // 10 against 5: a tie
      {"abcdefghijk" "กขคงจ", "en"},         // 11 against 5
      {"a", "en"},
      {"ສະບາຍດີ" "ab", "en"},                 // Lao is not Thai
      {"éèêëàâäôöûü" "กข", "th"},            // letters with marks are not ASCII letters
      {"ＡＢＣＤＥ" "ก", "th"},               // nor are full-width ones
      {"\u0E00\u0E7F" "abcd", "th"},         // the block's edges count as Thai
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::text_language(c.text), c.lang) << c.text;
}

}  // namespace
}  // namespace duvuzav::test
