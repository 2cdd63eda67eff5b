# Writes OUTPUT: a C++ source that defines duvuzav::app::icon_images(), the PNG files of FILES (a
# list, smallest first) as they are. Run with cmake -P at build time.
set(body "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" hex HEX)
  file(SIZE "${file}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char image_${index}[] = {${bytes}0};\n")
  string(APPEND entries "      std::string_view(reinterpret_cast<const char*>(image_${index}), ${size}),\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from config/icons/logo.svg by embed_icons.cmake; do not edit.
#include \"app/icons.h\"

namespace duvuzav::app {
namespace {
${body}}  // namespace

const std::vector<std::string_view>& icon_images() {
  static const std::vector<std::string_view> images = {
${entries}  };
  return images;
}

}  // namespace duvuzav::app
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
