// The text formats of the speech tools: bench lists, result lines, resume sets, debug numbers.
#include <gtest/gtest.h>

#include "speech/speech_tools.h"

namespace duvuzav::transcribe {
namespace {

TEST(SpeechToolsFormat, BenchListFieldsAndResumeSet) {
  // Lines split on newlines and fields on tabs. A line with no tab, such as the empty line or "no
  // tab here", gives no clip, so six lines yield four clips, and "c3" keeps an empty path.
  auto clips = bench_clips(
      "c1\ta.wav\r\n"
      "no tab here\n"
      "c2\tb.wav\tDuvuzav, งบ\tnote\n"
      "\n"
      "c3\t\t\n"
      "c4\td.wav");
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_EQ(clips[0].id, "c1");
  EXPECT_EQ(clips[0].wav, "a.wav");  // the carriage return is not part of the path
  EXPECT_EQ(clips[0].vocabulary, "");
  EXPECT_EQ(clips[1].vocabulary, "Duvuzav, งบ");  // the fourth field is ignored
  EXPECT_EQ(clips[2].wav, "");
  EXPECT_EQ(clips[3].wav, "d.wav");

  // Each line's id is its text up to the first tab, or the whole line without its carriage return
  // when there is no tab. Empty text gives an empty set.
  auto done = bench_done("c1\tsome text\nc2\t\nlonely\r\n");
  EXPECT_EQ(done, (std::set<std::string, std::less<>>{"c1", "c2", "lonely"}));
  EXPECT_TRUE(bench_done("").empty());
}

TEST(SpeechToolsFormat, BenchResultStaysOnOneLine) {
  // Tabs and newlines inside the text become spaces, and the lines are joined with spaces, so one
  // clip's result stays a single tab-separated record.
  std::vector<Line> lines = {{"สวัสดี\tครับ", 0, 1}, {"two\nlines", 1, 2}};
  EXPECT_EQ(bench_line("clip-7", lines), "clip-7\tสวัสดี ครับ two lines\n");
  EXPECT_EQ(bench_line("empty", {}), "empty\t\n");
}

TEST(SpeechToolsFormat, NumbersPrintAsADebugPrintShowsThem) {
  struct Case {
    float value;
    std::string_view text;
  } cases[] = {
      {0.5f, "0.5"},         {1.0f, "1.0"},          {0.0f, "0.0"},        {-0.0f, "-0.0"},
      {0.123456789f, "0.12345679"}, {0.0001f, "0.0001"}, {0.00001f, "1e-5"}, {3.25e-7f, "3.25e-7"},
      {123.5f, "123.5"},     {1e15f, "1000000000000000.0"}, {1e16f, "1e16"}, {0.99999994f, "0.99999994"},
  };
  // Whole values keep a ".0", values below 0.0001 or from 1e16 up switch to exponent form, and
  // each value uses just enough digits to read back as the same float.
  for (const auto& c : cases) EXPECT_EQ(debug_float(c.value), c.text) << c.text;
  EXPECT_EQ(debug_optional(0.5f), "Some(0.5)");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
}

}  // namespace
}  // namespace duvuzav::transcribe
