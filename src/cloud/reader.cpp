/*
 * Builds the wording of strict-record errors and the typed checks that produce them. unexpected
 * names a JSON value by its kind, and for scalars by its value; invalid_type and missing_field
 * wrap that into an Error. The readers in service.cpp and session.cpp call expect_object first,
 * then as_string or as_u64 on each member they know, and finally missing_field for any member that
 * never appeared.
 */
#include "cloud/reader.h"

#include <cmath>
#include <format>

namespace duvuzav::cloud::reader {
namespace {

// A float as the messages write it: shortest form, with ".0" when it has no fraction.
std::string float_text(double value) {
  // Non-finite values are returned as std::format writes them, with no ".0" added.
  if (!std::isfinite(value)) return std::format("{}", value);
  std::string text = std::format("{}", value);
  // 2.0 formats as "2" and becomes "2.0"; 1.5 stays "1.5"; 1e+20 already has an exponent and is
  // left alone.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::format("boolean `{}`", value.get<bool>());
    // Unsigned and signed integers share the word "integer", so the message does not depend on how
    // the parser stored the number.
    case Json::value_t::number_unsigned: return std::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_integer: return std::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_float: return std::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + json::compact(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error(std::format("invalid type: {}, expected {}", unexpected(found), expected));
}

Error missing_field(std::string_view name) { return Error(std::format("missing field `{}`", name)); }

Result<void> expect_object(const Json& value, std::string_view record) {
  if (!value.is_object()) return fail(invalid_type(value, std::format("struct {}", record)));
  return {};
}

Result<std::string> as_string(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<uint64_t> as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    // A non-negative number stored as signed is still accepted. A negative one gets an "invalid
    // value" message rather than an invalid type; for example, -3 gives "invalid value: integer
    // `-3`, expected u64".
    if (value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    return fail(std::format("invalid value: integer `{}`, expected u64", value.get<int64_t>()));
  }
  // Floats, strings, null, arrays and objects all end here, even a float with no fraction such as
  // 5.0.
  return fail(invalid_type(value, "u64"));
}

}  // namespace duvuzav::cloud::reader
