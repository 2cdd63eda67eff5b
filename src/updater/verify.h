// Detached minisign signatures of the installers: prehashed Ed25519 over BLAKE2b-512, and the global
// signature over the signature and its trusted comment.
#pragma once

#include <string_view>

#include "core/result.h"

namespace duvuzav::updater {

// Base64 of the text of the maker's minisign public-key file (comment line and key line).
inline constexpr std::string_view PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUZEOEVCMDIwRDBEMUZEOQpSV1RaSHcwTkF1dllYNDFBSHBqaUoxQkptV3gv"
    "RHZqaVdRSklpWFY5b0pQdEN0MVovT3psclloNgo=";

// Checks `data` against `signature` (base64 of a .minisig file's text) made with `key` (base64 of a
// public-key file's text). Signatures of the legacy, not prehashed kind are refused.
Result<void> verify(std::string_view data, std::string_view signature, std::string_view key);

}  // namespace duvuzav::updater
