/*
 * Decodes and encodes UTF-8 by hand and builds counting, trimming, lower-casing and quoting on top
 * of next and previous. Neither of those two fails: a bad byte or a truncated sequence yields
 * U+FFFD and still moves the position by at least one byte, so every loop over them ends.
 * Character properties, non-ASCII lower case and word boundaries come from ICU, and word
 * boundaries are byte offsets.
 */
#include "core/text.h"

#include <format>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace duvuzav::text {

size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong two-byte forms. Like 0x80–0xBF and the bytes past
  // 0xF4, they fall through to the final 1.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

char32_t next(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length = sequence_length(lead);
  // A multi-byte lead as the last byte has no second byte to check, so that byte alone becomes
  // U+FFFD.
  if (length == 1 || i + 1 >= s.size()) {
    ++i;
    return U'\uFFFD';
  }
  // Second-byte ranges exclude overlong forms, surrogates and values past U+10FFFF.
  unsigned char second = byte(i + 1);
  unsigned char low = 0x80, high = 0xBF;
  // E0 80 80 would be an overlong U+0000 and ED A0 80 a surrogate; both fail here after one byte.
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (second < low || second > high) {
    ++i;
    return U'\uFFFD';
  }
  // Example: E2 82 AC keeps 0x2 from the lead, has 0x82 after the second byte and 0x20AC after the
  // third.
  char32_t value = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  value = (value << 6) | (second & 0x3F);
  size_t k = 2;
  for (; k < length; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) break;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (k < length) {  // a truncated sequence is one replacement character
    // The lead and every continuation byte read so far are consumed together, so the byte that
    // broke the sequence starts the next call.
    i += k;
    return U'\uFFFD';
  }
  i += length;
  return value;
}

// Requires position > 0; it always moves back at least one byte.
char32_t previous(std::string_view s, size_t& i) {
  // Step back over at most three continuation bytes to a lead byte, then decode forwards.
  size_t start = i - 1;
  size_t limit = i >= 4 ? i - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t at = start;
  char32_t value = next(s, at);
  // Example: for "a" followed by a stray 0x80, with position 2, the walk reaches 'a'. Its sequence
  // ends at 1, so only the stray byte is taken.
  if (at != i) {  // not one sequence ending at i: the last byte alone
    i -= 1;
    return U'\uFFFD';
  }
  i = start;
  return value;
}

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out.push_back(next(utf8, i));
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append(out, c);
  return out;
}

bool is_valid(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    size_t before = i;
    char32_t c = next(utf8, i);
    // next gives U+FFFD both for bad bytes and for a genuine encoded U+FFFD; only the genuine one
    // spans exactly EF BF BD.
    if (c == U'\uFFFD' && !(i - before == 3 && utf8.substr(before, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string sanitize(std::string_view utf8) { return is_valid(utf8) ? std::string(utf8) : encode(decode(utf8)); }

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

std::u32string to_lower(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= 'A' && c <= 'Z') ? c + 32 : c);
  // The one scalar whose full lower case is two scalars.
  if (c == 0x130) return U"i\u0307";
  return std::u32string(1, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

std::string to_lower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();)
    for (char32_t c : to_lower(next(utf8, i))) append(out, c);
  return out;
}

size_t char_count(std::string_view utf8) {
  size_t count = 0;
  // Each invalid sequence counts once, as its U+FFFD replacement would.
  for (size_t i = 0; i < utf8.size(); ++count) next(utf8, i);
  return count;
}

std::string take_chars(std::string_view utf8, size_t count) {
  size_t i = 0;
  for (size_t taken = 0; taken < count && i < utf8.size(); ++taken) next(utf8, i);
  // The raw byte prefix is returned, so invalid bytes are kept, not replaced. A count past the end
  // gives the whole text.
  return std::string(utf8.substr(0, i));
}

std::vector<Word> words(std::string_view utf8) {
  std::vector<Word> found;
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8, the iterator's positions are byte offsets.
  std::unique_ptr<UText, decltype(&utext_close)> source(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status), utext_close);
  // The text is read in place, not copied. Locals are destroyed in reverse order, so the iterator
  // is closed before the text it reads.
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(ubrk_open(UBRK_WORD, "", nullptr, 0, &status),
                                                                ubrk_close);
  if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), source.get(), &status);
  // A failure at any step skips the later calls and yields no words.
  if (U_FAILURE(status)) return found;
  int32_t begin = ubrk_first(breaks.get());
  // Example: "hi, yo" has boundaries 0, 2, 3, 4 and 6. The status of each new boundary classifies
  // the piece before it, so only [0,2) and [4,6) are kept.
  for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; begin = end, end = ubrk_next(breaks.get()))
    // Spaces and punctuation get a status below the limit; letters, digits, kana and ideographs above.
    if (ubrk_getRuleStatus(breaks.get()) >= UBRK_WORD_NONE_LIMIT) found.push_back({size_t(begin), size_t(end)});
  return found;
}

std::string_view trim(std::string_view utf8) { return trim_matches(utf8, is_whitespace); }

std::string_view trim_start(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    size_t at = begin;
    if (!is_whitespace(next(utf8, at))) break;
    begin = at;
  }
  return utf8.substr(begin);
}

std::string_view trim_end(std::string_view utf8) {
  size_t end = utf8.size();
  while (end > 0) {
    size_t at = end;
    // previous steps back over one scalar, or one stray byte, at a time.
    if (!is_whitespace(previous(utf8, at))) break;
    end = at;
  }
  return utf8.substr(0, end);
}

std::string debug_quoted(std::string_view utf8) {
  std::string out = "\"";
  size_t at = 0;
  while (at < utf8.size()) {
    char32_t c = next(utf8, at);
    switch (c) {
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) out += std::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else append(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace duvuzav::text
