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
  // Language and region become a dashed tag followed by the bare language. The encoding and
  // @modifier are dropped, and C, POSIX or an empty locale give none.
  for (const auto& c : cases) EXPECT_EQ(preferred_languages(c.locale), c.languages) << c.locale;
}

TEST(Webview, AWindowKeepsItsSizeWhereItFitsElseFillsTheWorkAreaCentred) {
  const AppHandle::Rect laptop{0, 32, 1366, 736};  // a panel above, 768 high in all
  struct Case {
    std::string name;
    WindowFit::Size wanted, frame;
    AppHandle::Rect area;
    WindowFit fit;
  } cases[] = {
      {"fits", {1120, 780}, {0, 0}, {0, 0, 1920, 1080}, {1120, 780, false, 0, 0}},
      {"fits exactly with its frame", {1120, 700}, {2, 36}, laptop, {1120, 700, false, 0, 0}},
      {"too tall", {1120, 780}, {0, 0}, {0, 0, 1280, 720}, {1120, 720, true, 80, 0}},
      {"too tall with its frame", {1120, 780}, {2, 36}, laptop, {1120, 700, true, 122, 32}},
      {"too wide and tall", {1120, 780}, {0, 0}, {100, 0, 1000, 600}, {1000, 600, true, 100, 0}},
      {"never below its minimum, its top on the area", {1120, 780}, {0, 0}, {0, 20, 400, 300}, {420, 500, true, 0, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a 420x500 minimum on a 1280x720 area, the 780 height shrinks to 720 and x is
    // (1280-1120)/2 = 80. On the laptop with a 2x36 frame, the height is 736-36 = 700 and x is
    // (1366-1120-2)/2 = 122. An area below the minimum keeps 420x500 at its top-left.
    WindowFit fit = fit_window(c.wanted, {420, 500}, c.area, c.frame);
    EXPECT_EQ(fit.width, c.fit.width);
    EXPECT_EQ(fit.height, c.fit.height);
    EXPECT_EQ(fit.centred, c.fit.centred);
    // x and y are compared only when the fit is centred.
    if (c.fit.centred) {
      EXPECT_EQ(fit.x, c.fit.x);
      EXPECT_EQ(fit.y, c.fit.y);
    }
  }
}

}  // namespace
}  // namespace duvuzav::platform
