# Writes OUTPUT: a C++ source that defines duvuzav::app::ui_assets(), every file under SOURCE_DIR as
# one asset keyed by its path with a leading "/". Run with cmake -P at build time.
set(body "")
set(entries "")
set(index 0)
if(IS_DIRECTORY "${SOURCE_DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  list(SORT files)
  foreach(file IN LISTS files)
    file(READ "${SOURCE_DIR}/${file}" hex HEX)
    file(SIZE "${SOURCE_DIR}/${file}" size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char asset_${index}[] = {${bytes}0};\n")
    string(REPLACE "\\" "\\\\" key "/${file}")
    string(REPLACE "\"" "\\\"" key "${key}")
    string(APPEND entries "      {\"${key}\", std::string(reinterpret_cast<const char*>(asset_${index}), ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
endif()
file(WRITE "${OUTPUT}.new" "// Generated from ui-dist by embed_assets.cmake; do not edit.
#include \"app/desktop.h\"

namespace duvuzav::app {
namespace {
${body}}  // namespace

const platform::Assets& ui_assets() {
  static const platform::Assets assets = {
${entries}  };
  return assets;
}

}  // namespace duvuzav::app
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
