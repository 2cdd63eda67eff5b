// Strict reading of the records the service answers (a session, a reply): the value must be an
// object holding every field with the right type; other members are ignored. The messages name
// what was wrong the way the service's own tooling does ("missing field `token`",
// "invalid type: null, expected struct Session"), and the pages show them as they come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud::reader {

// How a value is named in a message: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string unexpected(const Json& value);

// "invalid type: <found>, expected <expected>"
Error invalid_type(const Json& found, std::string_view expected);
// "missing field `<name>`"
Error missing_field(std::string_view name);

// Checks that `value` is an object; else the invalid-type error with "struct <record>".
Result<void> expect_object(const Json& value, std::string_view record);
// The typed field readers: the member's value or the invalid-type error.
Result<std::string> as_string(const Json& value);
Result<uint64_t> as_u64(const Json& value);

}  // namespace duvuzav::cloud::reader
