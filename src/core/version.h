/*
 * Holds the program's version number as a compile-time string constant.
 */
#pragma once

#include <string_view>

namespace duvuzav {

inline constexpr std::string_view VERSION = "0.2.5";

}  // namespace duvuzav
