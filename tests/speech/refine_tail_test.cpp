// The tail pass's rules on given lines: where each track starts, what of the heard speech the live
// lines already hold, and the lines it adds.
#include <gtest/gtest.h>

#include "speech/refine.h"

namespace duvuzav::refine {
namespace {

using transcribe::Line;

Json line(std::string_view speaker, std::string_view text, uint64_t t) {
  return Json{{"id", "a-" + std::to_string(t)}, {"speaker", speaker}, {"text", text}, {"t", t}};
}

TEST(RefineTail, EachTrackStartsAtItsOwnLastLiveLine) {
  struct Case {
    const char* name;
    Json entries;
    TailStarts starts;
  } cases[] = {
      {"no lines", Json::array(), {0, 0}},
      {"a listener who last spoke early does not move the other track back",
       Json::array({line("ฉัน", "สวัสดี", 5000), line("ผู้เข้าประชุม", "a", 30000), line("ผู้เข้าประชุม", "b", 42000)}),
       {5000, 42000}},
      {"a track without lines starts at 0", Json::array({line("ผู้เข้าประชุม", "a", 42000)}), {0, 42000}},
      {"the latest line, in whatever order the lines are",
       Json::array({line("ฉัน", "b", 9000), line("ฉัน", "a", 2000)}), {9000, 0}},
      {"a renamed speaker and lines of no time belong to no track",
       Json::array({line("ฉัน", "a", 1000), line("นก", "b", 50000), Json{{"speaker", "ฉัน"}, {"text", "c"}},
                    Json{{"speaker", "ผู้เข้าประชุม"}, {"text", "d"}, {"t", "60000"}}}),
       {1000, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tail_starts(Json{{"entries", c.entries}}, "ฉัน", "ผู้เข้าประชุม"), c.starts) << c.name;
  EXPECT_EQ(tail_starts(Json::object(), "ฉัน", "ผู้เข้าประชุม"), TailStarts{});
}

struct KeptCase {
  const char* name;
  std::vector<std::string> live;
  std::vector<Line> heard;
  std::vector<Line> kept;
};

std::vector<std::string> shown(std::span<const Line> lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(l.text + " @" + std::to_string(l.start) + "-" + std::to_string(l.end));
  return out;
}

void expect_kept(std::span<const KeptCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(shown(without_live_text(c.live, c.heard)), shown(c.kept)) << c.name;
}

TEST(RefineTail, WhatTheLiveLinesHoldIsLeftOutAcrossLines) {
  const KeptCase cases[] = {
      {"a whole line heard again",
       {"earlier words", "We will ship the budget."},
       {{"we will ship the budget", 10000, 12000}, {"Then we go home.", 12500, 14000}},
       {{"Then we go home.", 12500, 14000}}},
      {"a heard line covered in part: its new part from the share of letters left out",
       {"we will ship", "the new budget"},
       {{"The new budget on Friday.", 10000, 14000}},
       {{"on Friday.", 12400, 14000}}},
      {"split elsewhere: the live text ends inside the second heard line",
       {"we will ship the new"},
       {{"we will ship the", 10000, 11000}, {"new budget on friday", 11000, 15000}},
       {{"budget on friday", 11705, 15000}}},
      {"worded a little differently",
       {"we'll ship a new budget"},
       {{"We will ship the new budget on Friday", 10000, 14000}},
       {{"on Friday", 12933, 14000}}},
      {"a word the live decode cut short", {"we ship on fri"}, {{"We ship on Friday and then go", 0, 1000}},
       {{"and then go", 478, 1000}}},
      {"Thai without spaces, a letter heard differently",
       {"สวัสดีคับ วันนี้เราจะคุย"},
       {{"สวัสดีครับวันนี้เราจะคุยเรื่องงบประมาณ", 0, 3000}},
       {{"เรื่องงบประมาณ", 1916, 3000}}},
      {"all of it held", {"we will ship the new budget on friday"}, {{"ship the new budget", 0, 1000}}, {}},
      {"nothing held", {"good morning everyone"}, {{"the budget is late", 0, 1000}}, {{"the budget is late", 0, 1000}}},
      {"too short a match to tell a repeat from a word said again",
       {"thank you"},
       {{"you know the plan", 0, 1000}},
       {{"you know the plan", 0, 1000}}},
      {"held only past a start the live lines lack",
       {"the budget is late"},
       {{"we talked about other things and the budget is late", 0, 1000}},
       {{"we talked about other things and the budget is late", 0, 1000}}},
      {"no live lines", {}, {{"hello", 0, 1000}}, {{"hello", 0, 1000}}},
  };
  expect_kept(cases);
}

// The heard text starts where the last live line does: only that line can be heard again. Speech that
// repeats an earlier line, or what followed an earlier copy of the last one, is new.
TEST(RefineTail, OnlyTheLastLiveLineIsHeardAgain) {
  const KeptCase cases[] = {
      {"the last line heard again, then said once more: the first copy alone is left out",
       {"earlier words", "we will ship the budget"},
       {{"We will ship the budget.", 20000, 22000},
        {"We will ship the budget.", 23000, 25000},
        {"Then we go home.", 25500, 27000}},
       {{"We will ship the budget.", 23000, 25000}, {"Then we go home.", 25500, 27000}}},
      {"what followed an earlier copy of the last line",
       {"Let us start with the budget.", "OK.", "Let us start with the budget."},
       {{"Let us start with the budget.", 40000, 42000}, {"OK. Let us start with the budget review now.", 43000, 47000}},
       {{"OK. Let us start with the budget review now.", 43000, 47000}}},
      {"short lines said again",
       {"yes", "no", "yes"},
       {{"yes", 0, 400}, {"no", 1000, 1400}, {"yes", 2000, 2400}, {"great", 3000, 3600}},
       {{"no", 1000, 1400}, {"yes", 2000, 2400}, {"great", 3000, 3600}}},
      {"a last line shorter than a plain repeat", {"We are done with the budget.", "OK."},
       {{"OK.", 0, 400}, {"next slide", 500, 1500}}, {{"next slide", 500, 1500}}},
      {"Thai, an earlier line's words after the last line",
       {"สวัสดีครับ ขอบคุณครับ", "สวัสดีครับ"},
       {{"สวัสดีครับ", 0, 1000}, {"ขอบคุณครับ", 1000, 2000}, {"แล้วเจอกันพรุ่งนี้", 2000, 3500}},
       {{"ขอบคุณครับ", 1000, 2000}, {"แล้วเจอกันพรุ่งนี้", 2000, 3500}}},
      {"Thai without spaces, in one heard line",
       {"สวัสดีครับ ขอบคุณครับ", "สวัสดีครับ"},
       {{"สวัสดีครับขอบคุณครับแล้วเจอกันพรุ่งนี้", 0, 3500}},
       {{"ขอบคุณครับแล้วเจอกันพรุ่งนี้", 1000, 3500}}},
  };
  expect_kept(cases);
}

// The other side spoke last at 30 s, the user at 3 s: the microphone's tail runs from 3 s, where the
// live lines alone hold what the other side said, and its new lines come before the other side's.
TEST(RefineTail, EachTrackKeepsItsOwnNewSpeechInTimeOrder) {
  const Json meeting = {{"entries", Json::array({line("ฉัน", "สวัสดีครับ วันนี้เราจะคุย", 3000),
                                                 line("ผู้เข้าประชุม", "we will ship the new budget on friday", 11000),
                                                 line("ผู้เข้าประชุม", "and that is all", 30000)})}};
  std::vector<Line> speaker = {{"And that is all from me.", 30000, 33000}};
  std::vector<Line> mic = {{"สวัสดีครับ วันนี้เราจะคุยเรื่องงบ", 3000, 6000},
                           {"we will ship the new budget on friday", 11500, 14000},  // the other side's echo
                           {"and that is all", 16000, 17000}};  // the user's own words, as the other side's
  auto lines = tail_lines(meeting, speaker, "ผู้เข้าประชุม", mic, "ฉัน");
  std::vector<std::string> said;
  for (const LabelledLine& l : lines) said.push_back(l.speaker + ": " + l.line.text + " @" + std::to_string(l.line.start));
  EXPECT_EQ(said, (std::vector<std::string>{"ฉัน: เรื่องงบ @5300", "ฉัน: and that is all @16000",
                                            "ผู้เข้าประชุม: from me. @32000"}));
}

}  // namespace
}  // namespace duvuzav::refine
