// The text formats of the speech tools: bench lists and result files, debug prints of numbers.
#include <charconv>
#include <cmath>

#include "speech/speech_tools.h"

namespace duvuzav::transcribe {
namespace {

// The lines of a text: split at line feeds, a carriage return before the feed dropped, no empty
// line after a final feed.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::filesystem::path vad_beside(const std::filesystem::path& model) {
  return model.parent_path() / "ggml-silero-v5.1.2.bin";
}

std::vector<BenchClip> bench_clips(std::string_view list) {
  std::vector<BenchClip> clips;
  for (std::string_view line : text_lines(list)) {
    size_t first = line.find('\t');
    if (first == std::string_view::npos) continue;
    BenchClip clip;
    clip.id = line.substr(0, first);
    std::string_view rest = line.substr(first + 1);
    size_t second = rest.find('\t');
    clip.wav = rest.substr(0, second);
    if (second != std::string_view::npos) {
      std::string_view vocabulary = rest.substr(second + 1);
      clip.vocabulary = vocabulary.substr(0, vocabulary.find('\t'));
    }
    clips.push_back(std::move(clip));
  }
  return clips;
}

std::set<std::string, std::less<>> bench_done(std::string_view out) {
  std::set<std::string, std::less<>> ids;
  for (std::string_view line : text_lines(out)) ids.emplace(line.substr(0, line.find('\t')));
  return ids;
}

std::string bench_line(std::string_view id, std::span<const Line> lines) {
  std::string text;
  for (const Line& line : lines) {
    if (!text.empty()) text += ' ';
    text += line.text;
  }
  for (char& c : text)
    if (c == '\t' || c == '\n') c = ' ';
  return std::string(id) + "\t" + text + "\n";
}

std::string debug_float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest digits that read back as the same float, as "d.ddde±xx".
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string scientific(buffer, error == std::errc() ? end : buffer);
  bool negative = scientific.starts_with('-');
  if (negative) scientific.erase(0, 1);
  size_t e = scientific.find('e');
  std::string digits = scientific.substr(0, e);
  std::erase(digits, '.');
  int exponent = std::stoi(scientific.substr(e + 1));

  std::string out = negative ? "-" : "";
  float magnitude = std::fabs(value);
  if (magnitude != 0.0f && (magnitude < 1e-4f || magnitude >= 1e16f)) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exponent);
  }
  if (magnitude == 0.0f) return out + "0.0";
  if (exponent < 0) return out + "0." + std::string(size_t(-exponent - 1), '0') + digits;
  size_t whole = size_t(exponent) + 1;
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string debug_optional(std::optional<float> value) {
  return value ? "Some(" + debug_float(*value) + ")" : "None";
}

}  // namespace duvuzav::transcribe
