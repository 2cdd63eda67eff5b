// The audio input layer: default devices, their default stream configuration, and input streams that
// hand interleaved sample blocks to a data callback. An input stream opened on an output device records
// what that device plays (loopback). The Linux back end is PulseAudio (audio_pulse.cpp); tests use fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace duvuzav::platform {

enum class SampleFormat { I16, I32, U16, F32, U8, I24, F64 };

// The format's short name as diagnostics show it ("I16", "F32", ...).
std::string_view debug_name(SampleFormat format);

struct StreamConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

struct AudioDevice {
  std::string name;         // the layer's own name of the device
  std::string description;  // for people
  bool output = false;      // an output device: an input stream on it records what it plays
};

using SteadyTime = std::chrono::steady_clock::time_point;

// What an input stream hands its data callback, on the layer's own threads.
struct InputBlock {
  enum class Kind {
    Samples,  // interleaved samples in the stream's format, native byte order
    Lost,     // a hole in the stream: the layer lost `lost_bytes` bytes of samples here
    Idle,     // the device captured nothing after the samples handed on so far, up to `time`
  };
  Kind kind = Kind::Samples;
  std::span<const std::byte> samples;  // valid only during the call
  std::size_t lost_bytes = 0;
  // Samples: when the first frame was captured (none: the layer cannot tell); Idle: see above.
  std::optional<SteadyTime> time;

  InputBlock(std::span<const std::byte> samples, std::optional<SteadyTime> captured = std::nullopt)
      : samples(samples), time(captured) {}
  static InputBlock lost(std::size_t bytes) {
    InputBlock block({});
    block.kind = Kind::Lost;
    block.lost_bytes = bytes;
    return block;
  }
  static InputBlock idle(SteadyTime until) {
    InputBlock block({}, until);
    block.kind = Kind::Idle;
    return block;
  }
};

// A stream that keeps time gives each block the time its device captured it, as the layer learns it
// from the device (not when the block happened to arrive: blocks come late and in bursts after a
// stall), and reports Idle while its device captures nothing, so that the time in which the device
// delivered nothing can be told from the time its samples are on their way.
using AudioDataCallback = std::function<void(const InputBlock& block)>;
// A stream ended after it was built (its error text): nothing more comes from it, and it is not
// restarted. It failed (its device removed, the sound server gone), or the server moved it onto a source
// of another kind than it was opened on (a microphone's stream onto the monitor of an output).
using AudioErrorCallback = std::function<void(const std::string& message)>;

// A built input stream. Destroying it stops it and releases the device; no callback runs afterwards.
struct AudioStream {
  virtual ~AudioStream() = default;
  virtual Result<void> play() = 0;
};

struct AudioHost {
  virtual ~AudioHost() = default;
  virtual std::optional<AudioDevice> default_input() = 0;
  virtual std::optional<AudioDevice> default_output() = 0;
  virtual Result<StreamConfig> default_input_config(const AudioDevice& device) = 0;
  virtual Result<StreamConfig> default_output_config(const AudioDevice& device) = 0;
  // The layer chooses the buffer size; the stream waits (corked) until play().
  virtual Result<std::unique_ptr<AudioStream>> build_input(const AudioDevice& device, const StreamConfig& config,
                                                           AudioDataCallback data, AudioErrorCallback error) = 0;
};

// The system's audio layer (PulseAudio, also served by PipeWire). Never fails: when the sound server
// cannot be reached the host has no devices, and the reason goes to stderr.
std::unique_ptr<AudioHost> system_audio_host();

}  // namespace duvuzav::platform
