// The fast JSON reader (simdjson) that the meeting list and the compact meeting text use, held to what
// the generic reader accepts: a document the generic reader refuses must not show in the list (it
// could then be neither saved nor recovered).
#pragma once

#include <cstddef>
#include <simdjson.h>

namespace duvuzav::store::detail {

// The generic reader refuses values nested deeper than 128 arrays and objects. simdjson, given the
// same limit, refuses a little more (it counts the level it refuses at, but not an empty innermost
// array or object): what it refuses goes the generic way, so both read the same documents.
inline constexpr size_t GENERIC_NESTING = 128;

inline simdjson::dom::parser fast_parser() {
  simdjson::dom::parser parser;
  // Grows with the documents, keeping the limit. Should even this small allocation fail, the first
  // parse makes its buffers itself.
  if (parser.allocate(simdjson::SIMDJSON_PADDING, GENERIC_NESTING) != simdjson::SUCCESS) return parser;
  return parser;
}

}  // namespace duvuzav::store::detail
