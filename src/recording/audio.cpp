/*
 * Captures the microphone and the default output device's sound on a thread of its own, turning
 * each block of any supported sample format into mono float samples in a shared `Source`, whose
 * track clock pads gaps with silence so that both tracks keep time with each other. `start` sets
 * one clock origin for both sources, starts the thread and blocks until the thread reports what it
 * could open, through a promise. The thread then holds the streams until the `StopChannel` closes,
 * releases the devices and closes both tracks at one end time. `Capture::stop` closes the channel
 * and joins the thread, while dropping a `Capture` closes it and detaches.
 */
#include "recording/audio.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <format>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/crash.h"
#include "core/log.h"

namespace duvuzav::audio {

namespace detail {
// Carries no messages: closing it is the stop signal.
struct StopChannel {
  std::mutex lock;
  std::condition_variable changed;
  bool closed = false;

  void close() {
    {
      std::lock_guard guard(lock);
      closed = true;
    }
    changed.notify_all();
  }
  void wait_closed() {
    std::unique_lock guard(lock);
    changed.wait(guard, [this] { return closed; });
  }
};
}  // namespace detail

namespace {

// Shown to the user: the first two are used for the microphone and the last two for the speaker,
// and the open failures are followed by the device error's message.
constexpr const char* kNoMicrophone = "ไม่พบไมโครโฟน";
constexpr const char* kMicrophoneFailed = "เปิดไมโครโฟนไม่ได้: ";
constexpr const char* kNoSpeaker = "ไม่พบลำโพง";
constexpr const char* kSpeakerFailed = "อัดเสียงจากลำโพงไม่ได้: ";

// Maps each format to roughly [-1, 1): an int16 of -32768 times 2^-15 gives -1.0, and an unsigned
// 16-bit 0 is first shifted to -32768, so it also gives -1.0, while 65535 gives 32767 × 2^-15 ≈
// 0.99997.
template <class Sample>
float to_float(Sample value) {
  if constexpr (std::is_same_v<Sample, float>) {
    return value;
  } else if constexpr (std::is_same_v<Sample, std::int16_t>) {
    return static_cast<float>(value) * 0x1p-15f;
  } else if constexpr (std::is_same_v<Sample, std::int32_t>) {
    return static_cast<float>(value) * 0x1p-31f;
  } else {
    static_assert(std::is_same_v<Sample, std::uint16_t>);
    return static_cast<float>(static_cast<std::int32_t>(value) - 32768) * 0x1p-15f;
  }
}

// The layer's bytes carry no alignment promise: read each sample through memcpy (a plain load).
template <class Sample>
Sample load(const std::byte* bytes) {
  Sample value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The device's stream has ended: nothing more comes from it. Its track keeps its clock (the stop fills
// it with silence) and says why it gets nothing.
void lose_device(Source& source, std::string_view warning, const std::string& message) {
  log("[audio] stream error: {}", message);
  std::lock_guard guard(source.lock);
  // Only the first loss is kept, so a later error cannot replace the warning the user sees first.
  if (source.lost.empty()) source.lost = warning;
}

// Appends `count` zero samples (the caller holds the source's lock).
void append_silence(Source& source, std::uint64_t count) {
  if (count == 0) return;
  // `clock.length` counts every sample ever appended, while `buf` may have been emptied by `take`,
  // so the two are grown together.
  source.buf.resize(source.buf.size() + static_cast<std::size_t>(count), 0.0f);
  source.clock.length += count;
}

// Brings the track up to `time` on the clock with silence (the caller holds the source's lock). A
// track already there, or less than a millisecond short of it (the rounding of two clocks), is left
// as it is: samples are never taken back.
void fill_to(Source& source, platform::SteadyTime time) {
  const TrackClock& clock = source.clock;
  if (!clock.origin || time <= *clock.origin) return;
  const std::uint64_t rate = source.rate.load();
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(time - *clock.origin);
  // For example, at 48000 Hz, 10.5 ms after the origin gives 10500 × 48000 / 1000000 = 504 samples
  // due. A track of 400 is more than 48 (one millisecond) short, so it receives 104 zeros.
  const std::uint64_t due = static_cast<std::uint64_t>(elapsed.count()) * rate / 1'000'000;
  if (due > clock.length + rate / 1000) append_silence(source, due - clock.length);
}

template <class Sample>
void append_frames(Source& source, std::span<const std::byte> block, unsigned channels) {
  // The block's samples are interleaved. Each frame is the sum of its channels divided by the
  // channel count, and a trailing partial frame still counts as one: 5 samples over 2 channels
  // give 3 frames.
  if (channels == 0) channels = 1;
  const std::size_t count = block.size() / sizeof(Sample);
  const std::size_t frames = (count + channels - 1) / channels;
  const std::byte* data = block.data();
  const float divisor = static_cast<float>(channels);
  std::vector<float>& buf = source.buf;
  // Grows geometrically: reserving exactly the block would reallocate on every block.
  if (buf.capacity() - buf.size() < frames) buf.reserve(std::max(buf.size() + frames, buf.capacity() * 2));
  for (std::size_t first = 0; first < count; first += channels) {
    const std::size_t end = std::min<std::size_t>(first + channels, count);
    float sum = 0.0f;
    for (std::size_t i = first; i < end; ++i) sum += to_float(load<Sample>(data + i * sizeof(Sample)));
    buf.push_back(sum / divisor);
  }
  source.clock.length += frames;
}

template <class Sample>
Result<std::unique_ptr<platform::AudioStream>> build(platform::AudioHost& host, const platform::AudioDevice& device,
                                                     const platform::StreamConfig& config,
                                                     std::shared_ptr<Source> source) {
  unsigned channels = config.channels == 0 ? 1 : config.channels;
  // `ended` must copy `source` before the next lambda moves it away, or its callback would hold an
  // empty pointer.
  auto ended = [source, warning = device.output ? kNoSpeaker : kNoMicrophone](const std::string& message) {
    lose_device(*source, warning, message);
  };
  auto data = [source = std::move(source), channels](const platform::InputBlock& block) {
    take_block<Sample>(*source, block, channels);
  };
  return host.build_input(device, config, std::move(data), std::move(ended));
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

using Report = Result<std::vector<std::string>>;

void run_audio_thread(const HostFactory& make_host, detail::StopChannel& stop, std::promise<Report>& report,
                      const std::shared_ptr<Source>& mic, const std::shared_ptr<Source>& speaker) {
  std::unique_ptr<platform::AudioHost> host = make_host();
  std::vector<std::unique_ptr<platform::AudioStream>> streams;
  std::vector<std::string> warnings;

  // Either device may be missing or fail to open. The capture goes on with whichever opens, and
  // the problems become warnings.
  if (auto device = host->default_input(); !device) {
    warnings.emplace_back(kNoMicrophone);
  } else {
    auto stream = [&]() -> Result<std::unique_ptr<platform::AudioStream>> {
      auto config = TRY(host->default_input_config(*device));
      return open(*host, *device, config, mic);
    }();
    if (stream)
      streams.push_back(std::move(*stream));
    else
      warnings.push_back(std::format("{}{}", kMicrophoneFailed, stream.error().message()));
  }

  if (auto device = host->default_output(); !device) {
    warnings.emplace_back(kNoSpeaker);
  } else {
    auto stream = [&]() -> Result<std::unique_ptr<platform::AudioStream>> {
      auto config = TRY(host->default_output_config(*device));
      return open(*host, *device, config, speaker);
    }();
    if (stream)
      streams.push_back(std::move(*stream));
    else
      warnings.push_back(std::format("{}{}", kSpeakerFailed, stream.error().message()));
  }

  // Only when neither stream opened does `start` fail, with all the warnings joined into one
  // message.
  if (streams.empty()) {
    report.set_value(fail(join(warnings, "; ")));
    return;
  }
  report.set_value(std::move(warnings));
  // The report is sent before this wait, so `start` returns while the streams keep delivering
  // blocks on the host's callbacks.
  stop.wait_closed();
  streams.clear();  // the devices are released here
  // Both tracks end when the capture ended, also one whose device had nothing more to give.
  const auto end = std::chrono::steady_clock::now();
  close_track(*mic, end);
  close_track(*speaker, end);
}

}  // namespace

// Swapping hands over everything gathered so far under the lock and leaves an empty buffer. The
// track's length on the clock is not reset.
std::vector<float> Source::take() {
  std::vector<float> out;
  std::lock_guard guard(lock);
  out.swap(buf);
  return out;
}

std::string Source::lost_warning() {
  std::lock_guard guard(lock);
  return lost;
}

template <class Sample>
void append_block(Source& source, std::span<const std::byte> block, unsigned channels) {
  std::lock_guard guard(source.lock);
  append_frames<Sample>(source, block, channels);
}

template <class Sample>
void take_block(Source& source, const platform::InputBlock& block, unsigned channels) {
  using Kind = platform::InputBlock::Kind;
  if (channels == 0) channels = 1;
  std::lock_guard guard(source.lock);
  TrackClock& clock = source.clock;
  switch (block.kind) {
    case Kind::Samples:
      // A timestamped block first pads the track up to its own time, so time spent without blocks
      // becomes silence rather than shifting later speech earlier.
      if (block.time) {
        clock.keeps_time = true;
        fill_to(source, *block.time);
      }
      append_frames<Sample>(source, block.samples, channels);
      break;
    case Kind::Lost: {
      // Lost data becomes silence of the same length: for example, 10 lost bytes of int16 are 5
      // samples, and over 2 channels that is 3 frames.
      const std::size_t count = block.lost_bytes / sizeof(Sample);
      append_silence(source, (count + channels - 1) / channels);
      break;
    }
    // An idle block carries no samples. It only moves the track forward to its time, and only when
    // it has one.
    case Kind::Idle:
      if (!block.time) break;
      clock.keeps_time = true;
      fill_to(source, *block.time);
      break;
  }
}

void close_track(Source& source, platform::SteadyTime end) {
  std::lock_guard guard(source.lock);
  // The `closed` flag makes this idempotent, so a second close with a later end adds nothing. Only
  // a track whose blocks carried times is padded to the end, because an untimed track has nothing
  // to measure against.
  if (source.clock.closed) return;
  source.clock.closed = true;
  if (source.clock.keeps_time) fill_to(source, end);
}

template void append_block<std::int16_t>(Source&, std::span<const std::byte>, unsigned);
template void append_block<std::int32_t>(Source&, std::span<const std::byte>, unsigned);
template void append_block<std::uint16_t>(Source&, std::span<const std::byte>, unsigned);
template void append_block<float>(Source&, std::span<const std::byte>, unsigned);
template void take_block<std::int16_t>(Source&, const platform::InputBlock&, unsigned);
template void take_block<std::int32_t>(Source&, const platform::InputBlock&, unsigned);
template void take_block<std::uint16_t>(Source&, const platform::InputBlock&, unsigned);
template void take_block<float>(Source&, const platform::InputBlock&, unsigned);

Result<std::unique_ptr<platform::AudioStream>> open(platform::AudioHost& host, const platform::AudioDevice& device,
                                                    const platform::StreamConfig& config,
                                                    std::shared_ptr<Source> source) {
  // The rate is set before the stream is built, because `fill_to` reads it from the data callback.
  source->rate = config.rate;
  Result<std::unique_ptr<platform::AudioStream>> stream;
  switch (config.format) {
    case platform::SampleFormat::I16: stream = build<std::int16_t>(host, device, config, std::move(source)); break;
    case platform::SampleFormat::I32: stream = build<std::int32_t>(host, device, config, std::move(source)); break;
    case platform::SampleFormat::U16: stream = build<std::uint16_t>(host, device, config, std::move(source)); break;
    case platform::SampleFormat::F32: stream = build<float>(host, device, config, std::move(source)); break;
    default: return fail(std::format("unsupported sample format {}", platform::debug_name(config.format)));
  }
  if (!stream) return stream;
  // When `play` fails, the stream just built is dropped and its error returned, so the device is
  // released.
  TRY((*stream)->play());
  return stream;
}

Capture::Capture(std::shared_ptr<detail::StopChannel> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    // The current thread is released (signalled and detached) before this object takes the other's
    // channel and thread, so no joinable `std::thread` is overwritten.
    release();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Capture::~Capture() { release(); }

void Capture::release() {
  if (stop_) stop_->close();
  stop_.reset();
  // Detaching does not lose the work. The channel is closed, so the thread still releases the
  // devices and closes the tracks, but nobody waits for it.
  if (thread_.joinable()) thread_.detach();
}

void Capture::stop() {
  if (stop_) stop_->close();
  stop_.reset();
  // Joining waits until the devices are released and both tracks are closed, so the sources are
  // complete once this returns.
  if (thread_.joinable()) thread_.join();
}

Result<Started> start(std::shared_ptr<Source> mic, std::shared_ptr<Source> speaker) {
  return start(platform::system_audio_host, std::move(mic), std::move(speaker));
}

Result<Started> start(HostFactory host, std::shared_ptr<Source> mic, std::shared_ptr<Source> speaker) {
  // One clock for both tracks: both begin now, however long each device takes to open or to deliver.
  const auto origin = std::chrono::steady_clock::now();
  // Each source's clock is reset under its own lock, because a callback from an earlier capture
  // may still be writing to it.
  for (Source* source : {mic.get(), speaker.get()}) {
    std::lock_guard guard(source->lock);
    source->clock = TrackClock{.origin = origin};
  }
  auto stop = std::make_shared<detail::StopChannel>();
  std::promise<Report> report;
  std::future<Report> reported = report.get_future();
  std::thread thread([host = std::move(host), stop, report = std::move(report), mic = std::move(mic),
                      speaker = std::move(speaker)]() mutable {
    try {
      run_audio_thread(host, *stop, report, mic, speaker);
    } catch (const std::exception& error) {
      crash::record(std::string("panicked at an uncaught exception:\n") + error.what());
    } catch (...) {
      crash::record("panicked at an uncaught exception:\nunknown failure");
    }
  });
  // A thread that ended without a report leaves a broken promise behind.
  Report outcome = [&]() -> Report {
    try {
      return reported.get();
    } catch (const std::future_error&) {
      return fail("audio thread died");
    }
  }();
  if (!outcome) {
    // After a failure the thread has already returned or is returning without waiting on the
    // channel, so joining it does not block.
    thread.join();
    return std::unexpected(std::move(outcome.error()));
  }
  return Started{Capture(std::move(stop), std::move(thread)), std::move(*outcome)};
}

}  // namespace duvuzav::audio
