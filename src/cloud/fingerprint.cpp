/*
 * Reduces a meeting to a SHA-256 hex digest of a fixed list of its members, written canonically so
 * equal content always yields the same digest however the JSON was built. fingerprint picks the
 * members, with meeting_app filling in the app and the Q&A list cut to a count and a last time.
 * write and write_double lay the values out byte-exactly. An absent member becomes null, so it
 * hashes the same as an explicit null.
 */
#include "cloud/fingerprint.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <sodium.h>

#include "core/text.h"

namespace duvuzav::cloud {
namespace {

const Json NONE = nullptr;

const Json& member_or_null(const Json& meeting, std::string_view key) {
  const Json* value = json::member(meeting, key);
  return value ? *value : NONE;
}

bool blank(std::string_view value) { return text::trim(value).empty(); }

// One or two ASCII digits on each side of exactly one separator.
bool digit_pair(std::string_view word, char separator) {
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 2 &&
           part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // find takes the first separator, so "1/2/3" leaves "2/3" on the right, which digits rejects.
  auto at = word.find(separator);
  if (at == std::string_view::npos) return false;
  return digits(word.substr(0, at)) && digits(word.substr(at + 1));
}

// A float in the shortest digits that read back to the same value, laid out as a decimal up to 16
// integer digits and down to four leading zeros, in exponent form beyond that.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, error == std::errc() ? static_cast<size_t>(end - buffer) : 0);
  if (text.starts_with('-')) {
    out += '-';
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());  // value = d.ddd * 10^exponent
  if (digits == "0") {
    out += "0.0";
    return;
  }
  const int length = static_cast<int>(digits.size());
  // For 1234.5 the scientific text is "1.2345e+03": digits "12345", exponent 3, kk 4, k -1, so the
  // second branch writes "1234.5".
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;    // value = digits * 10^k
  // Whole values below 10^16 are padded with zeros and end in ".0": 1e3 has digits "1", kk 4, k 3,
  // giving "1000.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    // Exponent form: the first digit, the rest after a point only when there is more than one
    // digit, then kk-1 with no plus sign or zero padding.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void write(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {  // std::map: byte order of the keys
        if (!first) out += ',';
        first = false;
        // Keys go through the library's string writer, so they are escaped exactly like string
        // values, and invalid UTF-8 is replaced instead of throwing.
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        write(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        write(out, value[i]);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float:
      write_double(out, value.get<double>());
      return;
    default:
      // Strings, integers, booleans and null are written by the library exactly as wanted here.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string canonical_json(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

std::optional<std::string> meeting_app(const Json& meeting) {
  // A non-blank app wins and is returned as stored, untrimmed; only otherwise is the title parsed.
  if (const std::string* app = json::text_member(meeting, "app"); app && !blank(*app)) return *app;
  const std::string* title = json::text_member(meeting, "title");
  if (!title) return std::nullopt;
  std::string_view rest = *title;
  // The title is split from the right: "Team call 3/12 9:05" gives time "9:05", date "3/12" and
  // label "Team call"; inner spaces of the label stay, outer ones are trimmed.
  auto last_space = rest.rfind(' ');
  if (last_space == std::string_view::npos) return std::nullopt;
  std::string_view time = rest.substr(last_space + 1);
  rest = rest.substr(0, last_space);
  auto middle_space = rest.rfind(' ');
  if (middle_space == std::string_view::npos) return std::nullopt;
  std::string_view date = rest.substr(middle_space + 1);
  rest = rest.substr(0, middle_space);
  if (!digit_pair(date, '/') || !digit_pair(time, ':') || blank(rest)) return std::nullopt;
  return std::string(text::trim(rest));
}

std::string fingerprint(const Json& meeting) {
  const Json& qa = member_or_null(meeting, "qa");
  Json qa_count = nullptr;
  Json last_qa_at = nullptr;
  if (qa.is_array()) {
    // Only the count and the last entry's "at" stand for the Q&A list, so editing an earlier entry
    // leaves the fingerprint unchanged; a qa that is not an array leaves both null.
    qa_count = qa.size();
    if (!qa.empty()) {
      if (const Json* at = json::member(qa.back(), "at")) last_qa_at = *at;
    }
  }
  auto app = meeting_app(meeting);
  Json organisation = Json::array({member_or_null(meeting, "folder"), member_or_null(meeting, "tags"),
                                   member_or_null(meeting, "starred"), member_or_null(meeting, "highlights"),
                                   member_or_null(meeting, "orgAt"), qa_count, last_qa_at});
  Json content = Json::array({member_or_null(meeting, "title"), member_or_null(meeting, "summary"),
                              member_or_null(meeting, "endedAt"), member_or_null(meeting, "entries"),
                              app ? Json(*app) : Json(nullptr), member_or_null(meeting, "summaries"),
                              std::move(organisation)});
  std::string text = canonical_json(content);

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char byte : digest) {
    out += HEX[byte >> 4];
    out += HEX[byte & 15];
  }
  return out;
}

}  // namespace duvuzav::cloud
