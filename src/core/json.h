// JSON values, the program's file format and a strict reader.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace duvuzav {

// Objects keep their keys sorted, as every JSON file of the program is written.
using Json = nlohmann::json;
// For records sent in a fixed field order.
using OrderedJson = nlohmann::ordered_json;

namespace json {

// Two-space indent, no trailing newline, non-ASCII as itself, invalid UTF-8 replaced.
std::string pretty(const Json& value);
// Compact, same rules.
std::string compact(const Json& value);
std::string compact(const OrderedJson& value);

// Strict reader: the whole text must be one JSON value (no byte-order mark, nothing after it but
// white space). The error text is the reader's own.
Result<Json> parse(std::string_view text);

// Member helpers for free-form documents.
const Json* member(const Json& object, std::string_view key);
// The text member, or nullptr when it is absent or not a text.
const std::string* text_member(const Json& object, std::string_view key);

}  // namespace json
}  // namespace duvuzav
