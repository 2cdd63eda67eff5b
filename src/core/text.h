// UTF-8 text as Unicode scalar values: decoding, white space, character counts, trims, properties,
// word breaks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace duvuzav::text {

// Decodes UTF-8; each invalid sequence becomes U+FFFD (as a lossy decoder does).
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view scalars);
void append(std::string& out, char32_t scalar);
// The text with invalid sequences replaced by U+FFFD.
std::string sanitize(std::string_view utf8);
bool is_valid(std::string_view utf8);

// The Unicode White_Space property: U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_whitespace(char32_t c);
// Unicode Alphabetic property (ICU).
bool is_alphabetic(char32_t c);
// General categories Nd, Nl, No (ICU).
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
// Full Unicode lower-casing of one scalar value (may give several).
std::u32string to_lower(char32_t c);
std::string to_lower(std::string_view utf8);

// Number of scalar values.
size_t char_count(std::string_view utf8);
// The first `count` scalar values.
std::string take_chars(std::string_view utf8, size_t count);

std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);

// A word of a text: the byte range [begin, end).
struct Word {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Word&) const = default;
};
// The words of a text as the Unicode word breaks find them, in order: the stretches of letters or
// digits between breaks (spaces and punctuation are no words). Thai and other scripts written without
// spaces are split by ICU's dictionary. Invalid bytes count as U+FFFD.
std::vector<Word> words(std::string_view utf8);

// Trims scalar values for which `drop` is true from both ends.
template <class Predicate>
std::string_view trim_matches(std::string_view utf8, Predicate drop);

// Byte length of the UTF-8 sequence that starts with `lead` (1 for an invalid lead byte).
size_t sequence_length(unsigned char lead);
// Decodes the scalar at `position` and advances it; invalid bytes give U+FFFD and advance one byte.
char32_t next(std::string_view utf8, size_t& position);
// Decodes the scalar that ends at `position` and moves it back.
char32_t previous(std::string_view utf8, size_t& position);

template <class Predicate>
std::string_view trim_matches(std::string_view utf8, Predicate drop) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    size_t at = begin;
    if (!drop(next(utf8, at))) break;
    begin = at;
  }
  size_t end = utf8.size();
  while (end > begin) {
    size_t at = end;
    if (!drop(previous(utf8, at))) break;
    end = at;
  }
  return utf8.substr(begin, end - begin);
}

// A text between double quotes as diagnostic lines print it: quote, backslash, tab, carriage return,
// line feed and NUL escaped with a backslash, other control characters as \u{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace duvuzav::text
