// The mark of a meeting whose work after the recording is not done: what it keeps for the next start,
// and how the attempts of that work are counted across processes that end in order or die.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "store/data_dir.h"
#include "store/meeting_lines.h"
#include "store/meetings.h"
#include "store/unrefined.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

struct Unrefined : testing::Test {
  void SetUp() override { test::clear_data_dir(); }
};

TEST_F(Unrefined, TheMarkKeepsTheLinesAsTheRecordingLeftThem) {
  const Json lines = Json::array({{{"id", "a-1"}, {"speaker", "ฉัน"}, {"text", "สวัสดี"}, {"t", 0}}});
  ASSERT_TRUE(store::save_meeting({{"id", "m"}, {"status", "ended"}, {"entries", lines}}));
  const std::string at_stop = store::lines_fingerprint(*store::get_meeting("m").value());
  store::mark_unrefined("m");
  ASSERT_TRUE(store::patch_meeting("m", {{"entries", Json::array()}}));  // an edit after the stop

  auto mark = store::unrefined_mark("m");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->lines, at_stop);
  EXPECT_EQ(mark->attempts, 0u);
  EXPECT_FALSE(mark->tail_from);
  EXPECT_EQ(store::unrefined_meetings(), std::vector<std::string>{"m"});

  store::mark_unrefined("cut", {.attempts = 1, .lines = "abc", .tail_from = 61000});
  mark = store::unrefined_mark("cut");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->attempts, 1u);
  EXPECT_EQ(mark->lines, "abc");
  EXPECT_EQ(mark->tail_from, 61000u);

  // An empty mark (as an older version wrote it) still marks the meeting, knowing nothing more.
  ASSERT_TRUE(files::write(store::data_dir() / "audio" / "old.unrefined", ""));
  mark = store::unrefined_mark("old");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->attempts, 0u);
  EXPECT_TRUE(mark->lines.empty());
  EXPECT_FALSE(store::unrefined_mark("none"));
  EXPECT_EQ(store::unrefined_meetings(), (std::vector<std::string>{"cut", "m", "old"}));
}

// Each case runs the work's start in a process of its own, which then ends one way or another.
TEST_F(Unrefined, AnAttemptCountsUnlessTheProgramEndsInOrder) {
  struct Case {
    const char* name;
    std::function<void()> ends;
    std::optional<unsigned> attempts;  // none: no mark left
  } cases[] = {
      {"killed during the work", [] { ::_exit(0); }, 1},
      {"ended in order (quit, logout)", [] { std::exit(0); }, 0},
      {"gave up, keeping the tracks, then quit", [] {
         store::end_refine_attempt("m");
         std::exit(0);
       }, 1},
      {"finished, then quit", [] {
         store::unmark_unrefined("m");
         std::exit(0);
       }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::mark_unrefined("m", {.attempts = 0, .lines = "x"});
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto mark = store::begin_refine_attempt("m");
      if (!mark || mark->attempts != 1 || store::unrefined_mark("m")->attempts != 1) ::_exit(3);
      c.ends();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto mark = store::unrefined_mark("m");
    ASSERT_EQ(mark.has_value(), c.attempts.has_value());
    if (mark) {
      EXPECT_EQ(mark->attempts, *c.attempts);
      EXPECT_EQ(mark->lines, "x");
    }
  }
  EXPECT_FALSE(store::begin_refine_attempt("unmarked"));
  EXPECT_FALSE(store::unrefined_mark("unmarked"));
}

}  // namespace
}  // namespace duvuzav
