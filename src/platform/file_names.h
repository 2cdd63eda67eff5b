// Names of the files the shell makes for what a page saves or prints.
#pragma once

#include <string>
#include <string_view>

namespace duvuzav::platform {

// The longest file name most Linux file systems take, in bytes.
inline constexpr size_t FILE_NAME_BYTES = 255;

// The base of a file named after a document's title (the extension, at most `extension_bytes` long,
// comes after it): each run of characters that a file name cannot or should not hold (\ / : * ? " < >
// | and control characters) becomes "_", as the pages do for their exports; white space and leading
// dots are trimmed, so the file is not hidden; the name is cut to fit, never inside a character.
// A title that leaves nothing gives `fallback`.
std::string file_base_from_title(std::string_view title, size_t extension_bytes, std::string_view fallback);

}  // namespace duvuzav::platform
