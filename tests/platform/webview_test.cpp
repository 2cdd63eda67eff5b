// The toolkit-free parts of the desktop shell.
#include <gtest/gtest.h>

#include "platform/webview.h"

namespace duvuzav::platform {
namespace {

TEST(Webview, PreferredLanguagesFollowTheLocale) {
  struct {
    std::string_view locale;
    std::vector<std::string> languages;
  } cases[] = {
      {"th_TH.UTF-8", {"th-TH", "th"}},
      {"en_US.UTF-8@euro", {"en-US", "en"}},
      {"de", {"de"}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(preferred_languages(c.locale), c.languages) << c.locale;
}

}  // namespace
}  // namespace duvuzav::platform
