// Stand-in for the speech library's language switcher until it is merged; removed then.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

namespace duvuzav::session::detail {

struct AutoLang {
  std::deque<bool> window;
  std::string current = "th";

  std::optional<std::string> observe(float share) {
    window.push_back(share > 0.5f);
    if (window.size() > 6) window.pop_front();
    bool english_now = current == "en";
    auto disagreeing = static_cast<size_t>(std::count(window.begin(), window.end(), !english_now));
    if (disagreeing < 3 || disagreeing * 6 < window.size() * 5) return std::nullopt;
    current = english_now ? "th" : "en";
    window.clear();
    return current;
  }
};

}  // namespace duvuzav::session::detail
