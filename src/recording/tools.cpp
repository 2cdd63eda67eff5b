#include "recording/tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <print>
#include <thread>

#include "core/files.h"
#include "core/number.h"
#include "core/tool.h"
#include "recording/audio.h"
#include "recording/game.h"

namespace duvuzav {
namespace {

constexpr std::uint32_t kWavRate = 16000;

// Box-average resampling of mono samples (the rule every path to 16 kHz follows).
std::vector<float> resample(const std::vector<float>& input, std::uint32_t from, std::uint32_t to) {
  if (input.empty() || from == 0 || to == 0) return {};
  if (from == to) return input;
  const double ratio = static_cast<double>(from) / static_cast<double>(to);
  const auto length = saturating_cast<std::size_t>(std::floor(static_cast<double>(input.size()) / ratio));
  std::vector<float> output(length);
  for (std::size_t i = 0; i < length; ++i) {
    auto first = std::min(saturating_cast<std::size_t>(static_cast<double>(i) * ratio), input.size());
    auto end = std::min(std::max(saturating_cast<std::size_t>(static_cast<double>(i + 1) * ratio), first + 1), input.size());
    float sum = 0.0f;
    for (std::size_t j = first; j < end; ++j) sum += input[j];
    output[i] = end > first ? sum / static_cast<float>(end - first) : 0.0f;
  }
  return output;
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A 16-bit PCM mono 16 kHz WAV file: a 44-byte header, then the samples.
std::string wav_bytes(const std::vector<float>& samples) {
  const auto data_size = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size() * 2, UINT32_MAX - 36));
  std::string out;
  out.reserve(44 + samples.size() * 2);
  out += "RIFF";
  put_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, kWavRate);
  put_u32(out, kWavRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_size);
  for (float sample : samples) {
    float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
    put_u16(out, static_cast<std::uint16_t>(saturating_cast<std::int16_t>(scaled)));
  }
  return out;
}

void write_wav(const std::string& path, const std::vector<float>& samples) {
  tool::must(files::write(path, wav_bytes(samples)), "write wav");
  std::println("wrote {} ({:.1f} s)", path, static_cast<double>(samples.size()) / kWavRate);
  std::fflush(stdout);
}

void sleep_seconds(std::uint64_t seconds) {
  // A day at a time: a huge count must not overflow the clock's duration.
  constexpr std::uint64_t kDay = 86400;
  while (seconds > 0) {
    std::uint64_t step = std::min(seconds, kDay);
    std::this_thread::sleep_for(std::chrono::seconds(step));
    seconds -= step;
  }
}

}  // namespace

void capture_tool(const std::vector<std::string>& args) {
  constexpr const char* kUsage = "usage: --capture <secs> <out-prefix>";
  if (args.size() < 4) tool::fatal(kUsage);
  auto seconds = tool::parse_unsigned(args[2]);
  if (!seconds) tool::fatal(kUsage);
  const std::string& prefix = args[3];

  auto mic = audio::Source::create("mic");
  auto others = audio::Source::create("others");
  auto started = tool::must(audio::start(mic, others), "start capture");
  for (const auto& warning : started.warnings) std::println(stderr, "warning: {}", warning);

  sleep_seconds(*seconds);
  started.capture.stop();

  auto speaker = resample(others->take(), others->rate, kWavRate);
  write_wav(prefix + "-others.wav", speaker);
  // The microphone is captured but not saved: its file is silence of the same length.
  write_wav(prefix + "-mic.wav", std::vector<float>(speaker.size(), 0.0f));
}

void game_check_tool(const std::vector<std::string>& args, const std::function<std::optional<std::string>()>& check,
                     const std::function<void()>& pause) {
  std::optional<std::uint64_t> parsed = args.size() < 3 ? std::nullopt : tool::parse_unsigned(args[2]);
  std::uint64_t count = parsed.value_or(10);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::println("game: {}", check().value_or("-"));
    std::fflush(stdout);
    pause();
  }
}

void game_check_tool(const std::vector<std::string>& args) {
  game_check_tool(args, game::check, [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
}

}  // namespace duvuzav
