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
#include "speech/resample.h"
#include "speech/wav.h"

namespace duvuzav {
namespace {

constexpr std::uint32_t kWavRate = 16000;

void write_wav(const std::string& path, const std::vector<float>& samples) {
  tool::must(transcribe::write_wav(path, samples), "write wav");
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

  auto speaker = transcribe::resample(others->take(), others->rate, kWavRate);
  // The track runs from the start of the capture to its stop, which a busy machine makes later than asked:
  // the file holds the time asked for.
  if (speaker.size() / kWavRate >= *seconds) speaker.resize(static_cast<std::size_t>(*seconds) * kWavRate);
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
