/*
 * Makes a file-name base from a title in three passes: each run of unwanted code points becomes
 * one underscore, white space and leading dots are trimmed, then the name is cut at a character
 * boundary so that it and the extension fit in FILE_NAME_BYTES.
 */
#include "platform/file_names.h"

#include "core/text.h"

namespace duvuzav::platform {

std::string file_base_from_title(std::string_view title, size_t extension_bytes, std::string_view fallback) {
  const std::string valid = text::sanitize(title);
  auto unwanted = [](char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == U'\\' || c == U'/' || c == U':' || c == U'*' ||
           c == U'?' || c == U'"' || c == U'<' || c == U'>' || c == U'|';
  };
  std::string replaced;
  bool in_run = false;
  for (size_t at = 0; at < valid.size();) {
    size_t start = at;
    char32_t c = text::next(valid, at);
    if (unwanted(c)) {
      // A run stays one underscore: "a/:b" gives "a_b".
      if (!in_run) replaced += '_';
      in_run = true;
      continue;
    }
    in_run = false;
    replaced.append(valid, start, at - start);
  }
  std::string_view name = text::trim_matches(replaced, [](char32_t c) { return text::is_whitespace(c); });
  while (name.starts_with('.')) name = text::trim_start(name.substr(1));

  // An extension of FILE_NAME_BYTES or more leaves no room, and the fallback is returned.
  const size_t room = FILE_NAME_BYTES > extension_bytes ? FILE_NAME_BYTES - extension_bytes : 0;
  size_t end = 0;
  for (size_t at = 0; at < name.size();) {
    text::next(name, at);
    // `at` is the byte offset just past the character, so `end` only ever lands on a character
    // boundary.
    if (at > room) break;
    end = at;
  }
  name = text::trim_end(name.substr(0, end));
  return name.empty() ? std::string(fallback) : std::string(name);
}

}  // namespace duvuzav::platform
