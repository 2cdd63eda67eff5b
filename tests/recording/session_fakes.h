// Doubles for running real recording sessions at full speed: an audio layer whose two devices the test
// feeds by hand, and a decoder that hears the same sentence in every utterance.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "recording/worker.h"

namespace duvuzav::test {

// Polls `condition` every 2 ms for up to `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// A microphone and a speaker output, 16 kHz mono float (or no device at all).
struct FakeAudioLayer {
  std::mutex lock;
  std::map<bool, platform::AudioDataCallback> streams;  // by "is the speaker output"
  std::map<bool, platform::AudioErrorCallback> errors;
  std::atomic<int> open{0};
  bool devices = true;

  struct Stream : platform::AudioStream {
    explicit Stream(FakeAudioLayer& audio) : audio(audio) { ++audio.open; }
    ~Stream() override { --audio.open; }
    Result<void> play() override { return {}; }
    FakeAudioLayer& audio;
  };
  struct Host : platform::AudioHost {
    explicit Host(FakeAudioLayer& audio) : audio(audio) {}
    std::optional<platform::AudioDevice> default_input() override {
      return audio.devices ? std::optional(platform::AudioDevice{"mic", "Mic", false}) : std::nullopt;
    }
    std::optional<platform::AudioDevice> default_output() override {
      return audio.devices ? std::optional(platform::AudioDevice{"speaker", "Speaker", true}) : std::nullopt;
    }
    Result<platform::StreamConfig> default_input_config(const platform::AudioDevice&) override {
      return platform::StreamConfig{16000, 1, platform::SampleFormat::F32};
    }
    Result<platform::StreamConfig> default_output_config(const platform::AudioDevice&) override {
      return platform::StreamConfig{16000, 1, platform::SampleFormat::F32};
    }
    Result<std::unique_ptr<platform::AudioStream>> build_input(const platform::AudioDevice& device,
                                                               const platform::StreamConfig&,
                                                               platform::AudioDataCallback data,
                                                               platform::AudioErrorCallback error) override {
      std::lock_guard guard(audio.lock);
      audio.streams[device.output] = std::move(data);
      audio.errors[device.output] = std::move(error);
      return std::unique_ptr<platform::AudioStream>(std::make_unique<Stream>(audio));
    }
    FakeAudioLayer& audio;
  };

  // Half a second of silence, then `speech` seconds of a loud square wave, then 1.5 s of silence.
  void say(bool speaker, double speech = 1.0) {
    std::vector<float> samples(8000, 0.0f);
    for (size_t i = 0; i < static_cast<size_t>(speech * 16000); ++i) samples.push_back((i / 20) % 2 ? -0.3f : 0.3f);
    samples.resize(samples.size() + 24000, 0.0f);
    std::lock_guard guard(lock);
    streams.at(speaker)(std::as_bytes(std::span(samples)));
  }
  // The device's stream ends as the sound server ends it (`message`, the server's words).
  void end(bool speaker, const std::string& message) {
    std::lock_guard guard(lock);
    errors.at(speaker)(message);
  }
  // The device tells the time it has captured nothing until: from then on its track keeps the
  // recording's time, silence included, up to where the capture ends.
  void idle_until_now(bool speaker) {
    std::lock_guard guard(lock);
    streams.at(speaker)(platform::InputBlock::idle(std::chrono::steady_clock::now()));
  }
};

struct SameTextDecoder : session::Decoder {
  explicit SameTextDecoder(std::string text = "วันนี้เราจะคุยเรื่องงบประมาณ") : text(std::move(text)) {}
  Result<std::optional<std::string>> run(std::span<const float>, std::string_view) override {
    return std::optional<std::string>(text);
  }
  std::optional<float> english_share(std::span<const float>) override { return std::nullopt; }
  void set_language(std::string_view) override {}
  std::string text;
};

}  // namespace duvuzav::test
