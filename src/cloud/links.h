// Opening web links in the user's browser, and telling Thai text from English.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace duvuzav::cloud {

// Opens an "https://" link, or one beginning "http://127.0.0.1", with xdg-open and does not wait for
// it; anything else fails with "not a web link". With DUVUZAV_PRINT_URLS set (to any value) the link
// is written to stdout as "open: <link>" instead.
Result<void> open_in_browser(std::string_view link);

// "en" when the ASCII letters are more than twice the characters of the Thai block, else "th".
std::string text_language(std::string_view text);

}  // namespace duvuzav::cloud
