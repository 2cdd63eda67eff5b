// What a meeting's synced content is: the fingerprint that the workspace sync compares with the one
// last agreed with the web, and the meeting-app name that goes with it.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace duvuzav::cloud {

// SHA-256 (64 lower-case hex characters) of the canonical compact JSON of
// [title, summary, endedAt, entries, app, summaries,
//  [folder, tags, starred, highlights, orgAt, qa count, last qa time]].
// Members outside that list (platform, startedAt, status, ...) never change it.
std::string fingerprint(const Json& meeting);

// The meeting's `app` when it is not blank (as stored); otherwise the label of an automatic recording
// title "<label> <d/m> <h:mm>"; otherwise none.
std::optional<std::string> meeting_app(const Json& meeting);

// The canonical compact text the fingerprint digests: no white space, keys in byte order at every
// depth, only the escapes JSON needs (lower-case \u00xx), integers in decimal and other numbers in
// their shortest round-trip form ("1.0", "0.001", "1e-7", "1.5e300").
std::string canonical_json(const Json& value);

}  // namespace duvuzav::cloud
