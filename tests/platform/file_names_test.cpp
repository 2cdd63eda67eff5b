/*
 * Tests file_base_from_title, which turns a window title into a file's base name given the
 * extension's byte length and a fallback name.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/file_names.h"

namespace duvuzav::platform {
namespace {

TEST(FileNames, ATitleBecomesAFileNameThatTheFileSystemTakes) {
  struct Case {
    std::string title, base;
  } cases[] = {
      {"แผนงบ/ไตรมาส: สาม", "แผนงบ_ไตรมาส_ สาม"},
      {"a\\/:*?\"<>|b", "a_b"},  // a run becomes one mark
      {"line\none\ttwo\x7f", "line_one_two_"},
      {"  ..hidden  ", "hidden"},  // not a hidden file
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"", "Duvuzav"},
      {" . ", "Duvuzav"},
  };
  // Every case reserves 4 bytes for the extension. The fallback appears when nothing usable
  // remains, as with the empty title or one of only spaces and a dot.
  for (const auto& c : cases) EXPECT_EQ(file_base_from_title(c.title, 4, "Duvuzav"), c.base) << c.title;
}

TEST(FileNames, ALongTitleIsCutToFitWithItsExtensionNeverInsideACharacter) {
  std::string thai;
  for (int i = 0; i < 120; ++i) thai += "ก";  // 3 bytes each: 360 bytes
  for (size_t extension : {0u, 4u, 5u, 6u}) {
    std::string base = file_base_from_title(thai, extension, "Duvuzav");
    EXPECT_LE(base.size() + extension, FILE_NAME_BYTES) << extension;
    // Cutting drops whole 3-byte characters, so base plus extension stays within FILE_NAME_BYTES
    // and falls at most 2 bytes short of it.
    EXPECT_GT(base.size() + extension, FILE_NAME_BYTES - 3) << extension;
    EXPECT_TRUE(text::is_valid(base)) << extension;
  }
}

}  // namespace
}  // namespace duvuzav::platform
