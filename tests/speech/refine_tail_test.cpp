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

// What is left out ends where a word ends, found by the word breaks in Thai as in English: a word the
// repeat reaches into is kept whole unless only an English ending differs, and a repeat within the first
// word is none.
TEST(RefineTail, OnlyWholeWordsAreLeftOut) {
  const KeptCase cases[] = {
      {"Thai, the live line the start of the first word", {"ค่ะ"},
       {{"คะแนนเสียงเท่านี้พอแล้ว", 0, 2000}}, {{"คะแนนเสียงเท่านี้พอแล้ว", 0, 2000}}},
      {"the live line the start of the first word", {"so"},
       {{"soon we will meet again", 0, 2000}}, {{"soon we will meet again", 0, 2000}}},
      {"a cut-short live word alone", {"fri"}, {{"Friday then", 0, 1000}}, {{"Friday then", 0, 1000}}},
      {"Thai, the live line a whole first word", {"ค่ะ"},
       {{"ค่ะ คะแนนเสียงเท่านี้พอแล้ว", 0, 2000}}, {{"คะแนนเสียงเท่านี้พอแล้ว", 181, 2000}}},
      {"Thai, a word cut after whole ones is kept whole", {"ขอบคุณค่ะ"},
       {{"ขอบคุณคะแนนเสียงเท่านี้", 0, 2000}}, {{"คะแนนเสียงเท่านี้", 571, 2000}}},
      {"Thai, the live decode stopped inside a word", {"วันนี้เราจะประ"},
       {{"วันนี้เราจะประชุมเรื่องงบ", 0, 3000}}, {{"ประชุมเรื่องงบ", 1304, 3000}}},
      {"more than an ending missing: the word is kept whole", {"we will discuss the bu"},
       {{"We will discuss the budgetary plan", 0, 3000}}, {{"budgetary plan", 1655, 3000}}},
      {"a word the repeat reaches into ends the heard line before it", {"we will ship the ne"},
       {{"we will ship the", 0, 1000}, {"newest budget", 1000, 2000}}, {{"newest budget", 1000, 2000}}},
  };
  expect_kept(cases);
}

// The live decode can miss the first words of what it heard: the live line is found after a few of
// them, which stay, each part of the heard line with its share of the time.
TEST(RefineTail, TheLastLiveLineIsFoundAfterAFewLeadingWords) {
  const KeptCase cases[] = {
      {"a word before the line", {"I think so"},
       {{"Yeah, I think so. And then…", 0, 1900}}, {{"Yeah,", 0, 400}, {"And then…", 1200, 1900}}},
      {"Thai, a word before the line", {"ผมคิดว่าอย่างนั้น"},
       {{"ใช่ครับ ผมคิดว่าอย่างนั้น แล้วก็ไปต่อ", 0, 3000}},
       {{"ใช่ครับ", 0, 642}, {"แล้วก็ไปต่อ", 2142, 3000}}},
      {"Thai without spaces, three words before the line", {"ผมคิดว่าอย่างนั้น"},
       {{"เอ่อใช่ครับผมคิดว่าอย่างนั้นแล้วก็ไปต่อ", 0, 3000}},
       {{"เอ่อใช่ครับ", 0, 870}, {"แล้วก็ไปต่อ", 2225, 3000}}},
      {"the leading word a line of its own", {"I think so"},
       {{"Yeah.", 0, 500}, {"I think so.", 600, 1500}, {"And then", 1600, 2000}},
       {{"Yeah.", 0, 500}, {"And then", 1600, 2000}}},
      {"all of the line held after the word", {"we will ship the budget"},
       {{"Well, we will ship the budget.", 0, 2000}}, {{"Well,", 0, 347}}},
      {"too many words before the line", {"I think so"},
       {{"Well, yeah, you know, I think so. And then", 0, 2000}},
       {{"Well, yeah, you know, I think so. And then", 0, 2000}}},
      {"a short line after a word is too little to go by", {"so"},
       {{"we do so and go", 0, 1000}}, {{"we do so and go", 0, 1000}}},
      {"a word heard differently at the start stays part of the repeat",
       {"the new budget is late"},
       {{"A new budget is late, sorry", 0, 2000}}, {{"sorry", 1523, 2000}}},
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
