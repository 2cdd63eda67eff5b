// What the tests of the real windows share: they need the X display that the test runner starts.
#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

// Without an X display the test is skipped, unless the run asks for every service
// (DUVUZAV_REQUIRE_SERVICES=1).
#define DISPLAY_OR_SKIP()                                                                                \
  do {                                                                                                   \
    if (!std::getenv("DISPLAY")) {                                                                       \
      const char* required = std::getenv("DUVUZAV_REQUIRE_SERVICES");                                    \
      if (required && std::string_view(required) == "1") FAIL() << "no X display (DISPLAY is not set)"; \
      GTEST_SKIP() << "no X display";                                                                    \
    }                                                                                                    \
  } while (0)
