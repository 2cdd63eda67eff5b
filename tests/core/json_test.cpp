/*
 * Covers the strict JSON reader, compact writing and the Result error chain. The reader rejects
 * empty input, a leading byte-order mark, trailing text, numbers too large for a double and
 * nesting deeper than 128. The writer sorts Json keys, keeps OrderedJson insertion order and
 * replaces invalid UTF-8. Result errors stack context with the outermost message first.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav {
namespace {

TEST(Json, StrictReader) {
  EXPECT_EQ(*json::parse(" {\"a\": [1, 2]} \n"), Json({{"a", {1, 2}}}));
  EXPECT_EQ(*json::parse(R"({"a":1,"a":2})"), Json({{"a", 2}}));  // the last duplicate counts
  for (const char* bad : {"", "\xEF\xBB\xBF{}", "{} x", "{", "nul", "[1,]", "{\"n\":1e400}", "-1e999"}) EXPECT_FALSE(json::parse(bad)) << bad;
  // Nesting is limited (outside input must not exhaust the stack); brackets inside texts do not count.
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(json::parse(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(json::parse(std::string(1000000, '[')));
  // A thousand brackets inside a string, ended by an escaped quote, still parse, since only
  // structural brackets count toward the depth.
  EXPECT_TRUE(json::parse("\"" + std::string(1000, '[') + "\\\"\""));
}

TEST(Json, CompactTextKeepsNonAsciiAndReplacesInvalidUtf8) {
  EXPECT_EQ(json::compact(Json({{"b", 1}, {"a", "ฉัน"}})), R"({"a":"ฉัน","b":1})");
  EXPECT_EQ(json::compact(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
  OrderedJson ordered = OrderedJson::object();
  ordered["z"] = 1;
  ordered["a"] = 2;
  EXPECT_EQ(json::compact(ordered), R"({"z":1,"a":2})");
}

Result<int> half(int value) {
  if (value % 2) return fail("odd");
  return value / 2;
}

Result<int> quarter(int value) {
  // TRY hands on the value or returns the error early, and with_context wraps only the first step.
  // quarter(6) fails at the second half (3 is odd) with a bare "odd". quarter(3) fails at the
  // first and reads "first half: odd".
  int once = TRY(with_context(half(value), "first half"));
  return TRY(half(once));
}

TEST(Result, ChainsContextOutermostFirst) {
  EXPECT_EQ(*quarter(8), 2);
  auto error = quarter(6).error();
  EXPECT_EQ(error.message(), "odd");
  auto outer = quarter(3).error();
  EXPECT_EQ(outer.message(), "first half");
  EXPECT_EQ(outer.full(), "first half: odd");
  EXPECT_EQ(Error::from_errno(2).message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace duvuzav
