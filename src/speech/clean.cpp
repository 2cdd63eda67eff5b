/*
 * Cleans the text a decoder gives for one utterance. Words are maximal non-whitespace runs, taken
 * from UTF-8 or UTF-32 text and joined with single spaces. The public functions shrink repeated
 * word groups, repeated character stretches and doubled halves. `clean` drops bracketed and
 * music-note text and squeezes long character runs. It gives no line for spelled-out Thai,
 * near-empty text or a listed hallucination phrase.
 */
#include "speech/clean.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace duvuzav::transcribe {
namespace {

// Maximal runs of non-whitespace characters.
template <class View>
std::vector<View> split_words(View text);

template <>
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    bool space = text::is_whitespace(text::next(text, i));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

template <>
std::vector<std::u32string_view> split_words(std::u32string_view text) {
  std::vector<std::u32string_view> words;
  size_t start = std::u32string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    bool space = text::is_whitespace(text[i]);
    if (space && start != std::u32string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::u32string_view::npos;
    } else if (!space && start == std::u32string_view::npos) {
      start = i;
    }
  }
  if (start != std::u32string_view::npos) words.push_back(text.substr(start));
  return words;
}

template <class String, class View>
String join(const std::vector<View>& words, size_t begin, size_t end) {
  String out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

template <class String, class View>
String join(const std::vector<View>& words) {
  return join<String>(words, 0, words.size());
}

std::u32string normalise_whitespace(std::u32string_view text) { return join<std::u32string>(split_words(text)); }

// Whether `length` characters at `a` equal those at `b`.
bool same(const std::u32string& chars, size_t a, size_t b, size_t length) {
  return std::equal(chars.begin() + a, chars.begin() + a + length, chars.begin() + b);
}

// Tries every unit starting at `f`, longest first; removes the first repetition found.
bool remove_one_repeat(std::u32string& chars, size_t f) {
  const size_t c = chars.size();
  // Units run from half the remaining length down to 10, so fewer than 20 characters from f never
  // match. A copy may follow after a gap of up to 6 characters. The first copy and its gap stay,
  // while later copies at the same spacing and a trailing proper prefix of the unit go. E.g. for
  // "abcdefghij-abcdefghij" at f 0, i 10 with g 1 matches and leaves "abcdefghij-".
  if (c - f < 20) return false;
  for (size_t i = (c - f) / 2; i >= 10; --i) {
    const size_t h = f + i;
    for (size_t g = 0; g <= 6; ++g) {
      if (h + g + i <= c && same(chars, f, h + g, i)) {
        size_t w = h + g + i;
        while (w + g + i <= c && same(chars, f, w + g, i)) w += g + i;
        size_t rest_at = w + std::min(g, c - w);
        size_t rest = c - rest_at;
        if (rest > 0 && rest < i && same(chars, f, rest_at, rest)) w = c;
        chars.erase(h + g, w - (h + g));
        return true;
      }
      // With a gap, text after it that is only the unit's first 5 or more characters, shorter than
      // the unit, is cut off.
      if (g >= 1 && h + g <= c) {
        size_t tail = c - (h + g);
        if (tail >= 5 && tail + 1 <= i && same(chars, f, h + g, tail)) {
          chars.resize(h + g);  // ends in a broken-off copy
          return true;
        }
      }
    }
  }
  return false;
}

bool is_thai_letter_word(std::u32string_view word) {
  // One character in U+0E01..U+0E2E, followed only by characters in U+0E48..U+0E4C.
  if (word.empty() || word[0] < 0x0E01 || word[0] > 0x0E2E) return false;
  return std::all_of(word.begin() + 1, word.end(), [](char32_t c) { return c >= 0x0E48 && c <= 0x0E4C; });
}

bool spelled_out_thai(std::u32string_view text) {
  constexpr std::u32string_view REPEAT_MARK = U"\u0E46";
  size_t words = 0, letters = 0;
  for (auto word : split_words(text)) {
    if (word == REPEAT_MARK) continue;
    ++words;
    if (is_thai_letter_word(word)) ++letters;
  }
  // U+0E46 words are not counted. 8 counted words of which 2 are single letters give 8 >= 8, so
  // true; no counted words gives false.
  return words > 0 && 4 * letters >= words;
}

// Letters and digits only, lower-cased.
std::u32string normalised(std::u32string_view text) {
  std::u32string out;
  for (char32_t c : text)
    if (text::is_alphanumeric(c)) out += text::to_lower(c);
  return out;
}

bool is_hallucination(std::u32string_view form) {
  static const std::vector<std::u32string> phrases = [] {
    std::vector<std::u32string> out;
    for (auto phrase : HALLUCINATION_PHRASES) out.push_back(normalised(text::decode(phrase)));
    return out;
  }();
  for (const auto& phrase : phrases) {
    if (form == phrase) return true;
    // A form that contains a phrase also counts when it has at most 6 further letters or digits.
    if (form.find(phrase) != std::u32string_view::npos && form.size() - phrase.size() <= 6) return true;
  }
  return false;
}

}  // namespace

std::string collapse_repeats(std::string_view text) {
  std::vector<std::string_view> words = split_words(text);
  // One pass each for groups of 1 to 4 words, each pass working on the previous pass's result.
  // Words compare exactly, case included.
  for (size_t n = 1; n <= 4; ++n) {
    std::vector<std::string_view> next;
    next.reserve(words.size());
    const size_t count = words.size();
    size_t e = 0;
    while (e < count) {
      size_t copies = 0;
      if (e + n <= count) {
        copies = 1;
        while (e + n * (copies + 1) <= count &&
               std::equal(words.begin() + e, words.begin() + e + n, words.begin() + e + n * copies))
          ++copies;
      }
      // With under three copies only one word moves on, so a group starting at the next word is
      // tried too.
      if (copies < 3) {
        next.push_back(words[e]);
        ++e;
        continue;
      }
      next.insert(next.end(), words.begin() + e, words.begin() + e + n);
      e += n * copies;
      // A single last word that begins one of the kept group's words is a broken-off copy and is
      // dropped, so "no no no n" becomes "no".
      if (count - e == 1) {
        std::string_view last = words[e];
        bool dangling = std::any_of(words.begin() + (e - n), words.begin() + e,
                                    [&](std::string_view word) { return word.starts_with(last); });
        if (dangling) break;
      }
    }
    words = std::move(next);
  }
  return join<std::string>(words);
}

std::string collapse_long_repeats(std::string_view text) {
  std::u32string chars = normalise_whitespace(text::decode(text));
  // After a removal f stays where it is, so the shortened text is searched again from the same
  // start.
  for (size_t f = 0; f < chars.size();)
    if (!remove_one_repeat(chars, f)) ++f;
  return std::string(text::trim(text::encode(chars)));
}

std::string dedupe_halves(std::string_view text) {
  auto words = split_words(text);
  // First by words: at least four words, an even count and equal halves keep the first half.
  if (words.size() >= 4 && words.size() % 2 == 0) {
    size_t half = words.size() / 2;
    if (std::equal(words.begin(), words.begin() + half, words.begin() + half)) return join<std::string>(words, 0, half);
  }
  std::u32string chars = text::decode(text::trim(text));
  const size_t n = chars.size();
  const size_t half = n / 2;
  // Then by characters of the trimmed text: an even length of at least 8 with equal halves, or an
  // odd one of at least 9 with a space between them, so "abcd abcd" gives "abcd". Otherwise the
  // input returns untrimmed.
  if (n >= 8 && n % 2 == 0 && same(chars, 0, half, half)) return text::encode(std::u32string_view(chars).substr(0, half));
  if (n >= 9 && n % 2 == 1 && chars[half] == U' ' && same(chars, 0, half + 1, half))
    return text::encode(std::u32string_view(chars).substr(0, half));
  return std::string(text);
}

bool spelled_out_thai(std::string_view text) { return spelled_out_thai(text::decode(text)); }

std::optional<std::string> clean(std::string_view text) {
  // Bracketed descriptions ("[Music]", "(laughs)") and music notes; an unclosed bracket drops the rest.
  std::u32string kept;
  size_t depth = 0;
  for (char32_t c : text::decode(text)) {
    // Brackets nest, and a character is kept only at depth 0.
    if (c == U'(' || c == U'[' || c == U'\uFF08') {
      ++depth;
    } else if (c == U')' || c == U']' || c == U'\uFF09') {
      if (depth > 0) --depth;
    } else if (c != U'\u266A' && c != U'\u266B' && depth == 0) {
      kept.push_back(c);
    }
  }
  kept = normalise_whitespace(kept);

  // Runs of four or more equal characters become one ("ครับบบบ"); digits ("55555") stay.
  std::u32string runs;
  for (size_t i = 0; i < kept.size();) {
    size_t end = i + 1;
    while (end < kept.size() && kept[end] == kept[i]) ++end;
    char32_t c = kept[i];
    bool collapsible = end - i >= 4 && !(c >= U'0' && c <= U'9') && !text::is_whitespace(c);
    runs.append(collapsible ? 1 : end - i, c);
    i = end;
  }

  if (spelled_out_thai(runs)) return std::nullopt;
  std::u32string form = normalised(runs);
  // Fewer than 2 letters or digits, as in "a" or "!!", give no line. The text returned is `runs`,
  // with punctuation and case intact.
  if (form.size() < 2 || is_hallucination(form)) return std::nullopt;
  return text::encode(runs);
}

}  // namespace duvuzav::transcribe
