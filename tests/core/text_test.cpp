/*
 * Pins down the UTF-8 helpers and saturating_cast. Decoding replaces a truncated sequence with one
 * U+FFFD, but overlong and surrogate forms with one per byte. White space follows the Unicode
 * White_Space property. Counting, cutting and trimming work on scalar values, not bytes or
 * graphemes. words() yields byte ranges, splitting Thai text that has no spaces as English is
 * split at spaces and punctuation.
 */
#include <gtest/gtest.h>

#include "core/number.h"
#include "core/text.h"

namespace duvuzav {
namespace {

TEST(Text, DecodesValidAndReplacesInvalidSequences) {
  struct Case {
    std::string input;
    std::u32string expected;
  } cases[] = {
      {"abc", U"abc"},
      {"ฉัน", U"\u0E09\u0E31\u0E19"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"a\xFFz", U"a\uFFFDz"},            // invalid byte
      {"\xE0\xB8", U"\uFFFD"},            // truncated sequence: one replacement
      {"\xC0\xAF", U"\uFFFD\uFFFD"},      // overlong form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(text::decode(c.input), c.expected) << c.input;
  // sanitize writes each replacement back as its three UTF-8 bytes.
  EXPECT_EQ(text::sanitize("a\xFFz"), "a\xEF\xBF\xBDz");
  EXPECT_TRUE(text::is_valid("ผู้เข้าประชุม"));
  EXPECT_FALSE(text::is_valid("\xE0\xB8"));
}

TEST(Text, WhiteSpaceIsTheUnicodePropertyAndNotZeroWidthSpace) {
  for (char32_t c : {U'\t', U'\n', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                     U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(text::is_whitespace(c)) << static_cast<uint32_t>(c);
  // U+200B, U+FEFF and U+180E lack the White_Space property, and U+0E31 is a combining Thai vowel
  // sign.
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\u0E31'})
    EXPECT_FALSE(text::is_whitespace(c)) << static_cast<uint32_t>(c);
}

TEST(Text, CountsTrimsAndCutsByScalarValue) {
  EXPECT_EQ(text::char_count("ผู้"), 3u);  // base consonant plus two combining marks
  // Four scalar values are the consonant, its two marks and the next leading vowel, even though
  // that cuts the following syllable.
  EXPECT_EQ(text::take_chars("ผู้เข้า", 4), "ผู้เ");
  EXPECT_EQ(text::trim("\u3000 x y\u00A0\n"), "x y");
  EXPECT_EQ(text::trim_start("  x "), "x ");
  EXPECT_EQ(text::trim_end("  x \u2003"), "  x");
  EXPECT_EQ(text::trim_matches("**\"x\"**", [](char32_t c) { return c == U'*' || c == U'"'; }), "x");
  // Bytes that fail to decode are never trimmed, so this input comes back unchanged.
  EXPECT_EQ(text::trim("\xFF x \xFF"), "\xFF x \xFF");  // invalid bytes are not white space
}

TEST(Text, UnicodePropertiesAndLowerCase) {
  EXPECT_TRUE(text::is_alphabetic(U'ก'));
  EXPECT_TRUE(text::is_alphabetic(U'\u0E31'));  // Thai vowel sign is Alphabetic
  EXPECT_FALSE(text::is_alphabetic(U'1'));
  EXPECT_TRUE(text::is_numeric(U'๑'));
  EXPECT_TRUE(text::is_numeric(U'½'));
  EXPECT_FALSE(text::is_numeric(U'a'));
  EXPECT_EQ(text::to_lower("ZOOM Meeting ÄÖ"), "zoom meeting äö");
  // U+0130 lowers to two scalar values, a plain i and a combining dot above, so the output can be
  // longer than the input.
  EXPECT_EQ(text::to_lower("\u0130"), "i\u0307");
}

// Word breaks: the refine leaves out only whole words of what was heard, in Thai as in English.
TEST(Text, WordsAreFoundInThaiWithoutSpacesAsInEnglish) {
  auto split = [](std::string_view utf8) {
    std::vector<std::string_view> out;
    for (const text::Word& w : text::words(utf8)) out.push_back(utf8.substr(w.begin, w.end - w.begin));
    return out;
  };
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split("Yeah, I think so. And then…"), (Words{"Yeah", "I", "think", "so", "And", "then"}));
  EXPECT_EQ(split("คะแนนเสียงเท่านี้"), (Words{"คะแนน", "เสียง", "เท่า", "นี้"}));
  EXPECT_EQ(split("ใช่ครับผมคิดว่า"), (Words{"ใช่", "ครับ", "ผม", "คิด", "ว่า"}));
  // An apostrophe or decimal point inside a word keeps it whole, while the final period after the
  // Thai letter is left out.
  EXPECT_EQ(split("we'll ประชุม 10.5 น."), (Words{"we'll", "ประชุม", "10.5", "น"}));
  EXPECT_EQ(split("a\xFF b"), (Words{"a", "b"}));  // an invalid byte is no part of a word
  EXPECT_EQ(split(" ... "), Words{});
  // Offsets are byte positions: "ok" spans 0 to 2, and the two Thai characters after the space
  // take three bytes each, spanning 3 to 9.
  EXPECT_EQ(text::words("ok ไป"), (std::vector<text::Word>{{0, 2}, {3, 9}}));
}

TEST(Number, SaturatingCastMatchesTheDefinedSemantics) {
  EXPECT_EQ(saturating_cast<int16_t>(1e9), INT16_MAX);
  EXPECT_EQ(saturating_cast<int16_t>(-1e9), INT16_MIN);
  EXPECT_EQ(saturating_cast<uint64_t>(-5.0), 0u);
  EXPECT_EQ(saturating_cast<int32_t>(std::nan("")), 0);
  // Fractions truncate toward zero, NaN becomes 0, and out-of-range values clamp to the target
  // type's limits.
  EXPECT_EQ(saturating_cast<int32_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<uint64_t>(1e30f), UINT64_MAX);
}

}  // namespace
}  // namespace duvuzav
