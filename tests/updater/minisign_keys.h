// Signatures made by the minisign tool itself, with a key pair made for the test, so the verifier is
// checked against the real format rather than against a copy of its own reading of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fakes.h"

namespace duvuzav::test {

// Whether the minisign tool can be run here.
bool minisign_available();

class MinisignKeys {
 public:
  MinisignKeys();  // a new key pair without a password
  // Base64 of the public-key file's text, as the program keeps its compiled-in key.
  std::string public_key() const;
  // The signature file's text for `data`; legacy: the old, not prehashed kind.
  std::string signature_text(std::string_view data, std::string_view trusted_comment = "test installer",
                             bool legacy = false) const;
  // Base64 of that text, as the feed carries it.
  std::string signature(std::string_view data, bool legacy = false) const;

 private:
  TempDir dir_;
};

std::string base64(std::string_view bytes);

// Runs a program (found on PATH) with argv, its output dropped; its exit code or -1.
int run_quietly(const std::vector<std::string>& argv);

}  // namespace duvuzav::test

// Skips the test when minisign is missing, unless services are required.
#define REQUIRE_MINISIGN()                                                                  \
  do {                                                                                      \
    if (!::duvuzav::test::minisign_available()) {                                           \
      const char* required = std::getenv("DUVUZAV_REQUIRE_SERVICES");                       \
      if (required && std::string_view(required) == "1") FAIL() << "minisign is not installed"; \
      GTEST_SKIP() << "minisign is not installed";                                          \
    }                                                                                       \
  } while (0)
