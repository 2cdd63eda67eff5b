// PulseAudio back end of the audio input layer (PipeWire serves the same protocol).
//   default input  = the server's default source, unless that source is the monitor of a sink (then
//                    there is no microphone: recording a monitor as the microphone would only double
//                    the speaker track);
//   default output = the server's default sink; an input stream on it records the sink's monitor.
// The server may move a running stream onto another source (its device removed, another one plugged
// in): a stream goes on only on a source of the kind it was opened on, so a microphone's stream never
// records a monitor (with no microphone left, the server moves it onto one) and the speaker output's
// records nothing but a monitor.
// One threaded main loop per host runs every callback of its streams.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <format>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "platform/audio.h"
#include "platform/capture_timeline.h"

namespace duvuzav::platform {
namespace {

// Each stream delivers blocks of about this length: short enough for a 150 ms consumer, long enough
// to keep wake-ups few.
constexpr pa_usec_t kFragmentUsec = 20'000;
// How often a running stream asks the server where its capture stands, also when nothing comes in.
constexpr pa_usec_t kTimingBeatUsec = 100'000;

struct Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};

// Holds the main loop's lock: every call into the context or a stream is made under it.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string context_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

Result<std::shared_ptr<Connection>> connect() {
  auto connection = std::make_shared<Connection>();
  connection->loop = pa_threaded_mainloop_new();
  if (!connection->loop) return fail("cannot create the PulseAudio main loop");
  pa_threaded_mainloop_set_name(connection->loop, "pulse-audio");
  connection->context = pa_context_new(pa_threaded_mainloop_get_api(connection->loop), "Duvuzav!");
  if (!connection->context) return fail("cannot create a PulseAudio context");
  pa_context_set_state_callback(
      connection->context, [](pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); },
      connection->loop);
  LoopLock lock(connection->loop);
  // Never start a server of our own: the desktop session runs one.
  if (pa_context_connect(connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(context_error(connection->context));
  if (pa_threaded_mainloop_start(connection->loop) < 0) return fail("cannot start the PulseAudio main loop");
  for (;;) {
    pa_context_state_t state = pa_context_get_state(connection->context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return fail(context_error(connection->context));
    pa_threaded_mainloop_wait(connection->loop);
  }
  return connection;
}

// Waits (the loop's lock held) until an operation has run its callbacks; false when it was cancelled
// (the connection failed) or could not be sent.
bool finish(pa_threaded_mainloop* loop, pa_operation* operation) {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

template <class T>
struct Query {
  pa_threaded_mainloop* loop;
  std::optional<T> answer;
};

struct ServerDefaults {
  std::string sink;
  std::string source;
};

struct SourceFacts {
  std::string name;
  std::string description;
  pa_sample_spec spec;
  pa_channel_map map;
  bool is_monitor;
};

struct SinkFacts {
  std::string name;
  std::string description;
  pa_sample_spec spec;
  std::string monitor;
};

std::string text_or_empty(const char* text) { return text ? text : ""; }

std::optional<ServerDefaults> server_defaults(const Connection& connection) {
  Query<ServerDefaults> query{connection.loop, std::nullopt};
  auto on_info = [](pa_context*, const pa_server_info* info, void* user) {
    auto* query = static_cast<Query<ServerDefaults>*>(user);
    if (info) query->answer = ServerDefaults{text_or_empty(info->default_sink_name), text_or_empty(info->default_source_name)};
    signal_loop(query->loop);
  };
  if (!finish(connection.loop, pa_context_get_server_info(connection.context, on_info, &query))) return std::nullopt;
  return query.answer;
}

std::optional<SourceFacts> source_facts(const Connection& connection, const std::string& name) {
  Query<SourceFacts> query{connection.loop, std::nullopt};
  auto on_info = [](pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* query = static_cast<Query<SourceFacts>*>(user);
    if (eol == 0 && info)
      query->answer = SourceFacts{text_or_empty(info->name), text_or_empty(info->description), info->sample_spec,
                                  info->channel_map, info->monitor_of_sink != PA_INVALID_INDEX};
    signal_loop(query->loop);
  };
  pa_operation* operation = pa_context_get_source_info_by_name(connection.context, name.c_str(), on_info, &query);
  if (!finish(connection.loop, operation)) return std::nullopt;
  return query.answer;
}

std::optional<SinkFacts> sink_facts(const Connection& connection, const std::string& name) {
  Query<SinkFacts> query{connection.loop, std::nullopt};
  auto on_info = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* query = static_cast<Query<SinkFacts>*>(user);
    if (eol == 0 && info)
      query->answer = SinkFacts{text_or_empty(info->name), text_or_empty(info->description), info->sample_spec,
                                text_or_empty(info->monitor_source_name)};
    signal_loop(query->loop);
  };
  pa_operation* operation = pa_context_get_sink_info_by_name(connection.context, name.c_str(), on_info, &query);
  if (!finish(connection.loop, operation)) return std::nullopt;
  return query.answer;
}

// The device's own rate and channels. The server converts between sample formats for free, so a
// device in a format the callbacks do not read (24-bit, 8-bit, A-law, ...) is recorded as float.
StreamConfig config_of(const pa_sample_spec& spec) {
  StreamConfig config{spec.rate, spec.channels, SampleFormat::F32};
  switch (spec.format) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: config.format = SampleFormat::I16; break;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: config.format = SampleFormat::I32; break;
    default: break;
  }
  return config;
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I24: return PA_SAMPLE_S24NE;
    case SampleFormat::U16:
    case SampleFormat::F64: return std::nullopt;
  }
  return std::nullopt;
}

class PulseStream final : public AudioStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, AudioDataCallback data, AudioErrorCallback error,
              std::uint32_t bytes_per_second, bool records_output)
      : connection_(std::move(connection)), timeline_(std::move(data), bytes_per_second), error_(std::move(error)),
        records_output_(records_output) {}

  ~PulseStream() override {
    if (!stream_) return;
    LoopLock lock(connection_->loop);
    if (beat_) pa_threaded_mainloop_get_api(connection_->loop)->time_free(beat_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    // What came in and was never placed by an answer is handed on as well as is known.
    if (running_) end_run();
    for (pa_operation** operation : {&asking_, &checking_}) {
      if (!*operation) continue;
      pa_operation_cancel(*operation);
      pa_operation_unref(std::exchange(*operation, nullptr));
    }
    if (!closed_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Connects the stream corked to the source and waits until the server has set it up.
  Result<void> connect(const std::string& stream_name, const std::string& source, const pa_sample_spec& spec,
                       const pa_channel_map* map) {
    LoopLock lock(connection_->loop);
    stream_ = pa_stream_new(connection_->context, stream_name.c_str(), &spec, map);
    if (!stream_) return fail(context_error(connection_->context));
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    pa_stream_set_moved_callback(stream_, on_moved, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0)
      return fail(context_error(connection_->context));
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return fail(context_error(connection_->context));
      pa_threaded_mainloop_wait(connection_->loop);
    }
    running_ = true;
    return {};
  }

  Result<void> play() override {
    LoopLock lock(connection_->loop);
    struct Outcome {
      pa_threaded_mainloop* loop;
      bool success = false;
    } outcome{connection_->loop};
    auto on_done = [](pa_stream*, int success, void* user) {
      auto* outcome = static_cast<Outcome*>(user);
      outcome->success = success != 0;
      signal_loop(outcome->loop);
    };
    if (!finish(connection_->loop, pa_stream_cork(stream_, 0, on_done, &outcome)) || !outcome.success)
      return fail(context_error(connection_->context));
    ask();
    if (!beat_) beat_ = pa_context_rttime_new(connection_->context, pa_rtclock_now() + kTimingBeatUsec, on_beat, this);
    return {};
  }

 private:
  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    // A failure after the stream ran (its device removed, the server gone) is reported in the server's
    // words, read before any other call can replace them, and what came in before it is kept; one
    // during set-up is returned by connect().
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->running_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      const std::string reason = context_error(self->connection_->context);
      self->end_run();
      self->error_(reason);
    }
    signal_loop(self->connection_->loop);
  }

  // The stream ends: everything that came in goes on, placed as well as is known. A stream that is no
  // longer ready has nothing more to give, and one whose new source is not known yet gives nothing
  // from it.
  void end_run() {
    if (pa_stream_get_state(stream_) == PA_STREAM_READY && !checking_) take_in(stream_);
    running_ = false;
    timeline_.flush(std::chrono::steady_clock::now());
  }

  // The server moved the stream onto another source. Until it is known what that source is, nothing
  // more is taken from the stream (what comes in waits in it).
  static void on_moved(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (!self->running_) return;
    if (self->checking_) {
      pa_operation_cancel(self->checking_);
      pa_operation_unref(std::exchange(self->checking_, nullptr));
    }
    self->moved_to_.reset();
    self->checking_ = pa_context_get_source_info_by_index(self->connection_->context,
                                                          pa_stream_get_device_index(stream), on_moved_to, self);
    if (!self->checking_) self->lose("the sound server moved its stream onto a source that cannot be looked at");
  }

  static void on_moved_to(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (eol == 0 && info) {
      self->moved_to_ = SourceFacts{text_or_empty(info->name), text_or_empty(info->description), info->sample_spec,
                                    info->channel_map, info->monitor_of_sink != PA_INVALID_INDEX};
      return;
    }
    pa_operation_unref(std::exchange(self->checking_, nullptr));
    if (!self->running_) return;
    const auto& source = self->moved_to_;
    if (!source) {
      self->lose("the sound server moved its stream onto a source that is gone too");
    } else if (source->is_monitor != self->records_output_) {
      self->lose(std::format("the sound server moved its stream onto {} ({}), {}", source->description, source->name,
                             self->records_output_ ? "which is no output's monitor" : "the monitor of an output"));
    } else {
      log("[audio] the {}'s stream moved to {} ({}): recording goes on", self->what(), source->description,
          source->name);
      self->take_in(self->stream_);
      self->ask();
    }
  }

  std::string_view what() const { return records_output_ ? "speaker output" : "microphone"; }

  // The stream was moved onto a source of the wrong kind: nothing of that source is kept (what came in
  // before the move goes on), and the stream is closed.
  void lose(std::string_view how) {
    running_ = false;
    timeline_.flush(std::chrono::steady_clock::now());
    pa_stream_disconnect(stream_);
    closed_ = true;
    error_(std::format("the {} is gone: {}", what(), how));
  }

  // Moves what has come in into the timeline, which holds it until an answer of the server places it.
  void take_in(pa_stream* stream) {
    const auto now = std::chrono::steady_clock::now();
    for (;;) {
      const void* data = nullptr;
      size_t length = 0;
      if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
      if (data)
        timeline_.samples(std::span(static_cast<const std::byte*>(data), length), now);
      else
        timeline_.hole(length, now);  // no data with a length: a hole in the stream
      pa_stream_drop(stream);
    }
  }

  static void on_read(pa_stream* stream, size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (self->checking_ || !self->running_) return;
    self->take_in(stream);
    self->ask();
  }

  // Asks the server where the capture stands, unless a question is on its way already.
  void ask() {
    if (asking_ || !running_) return;
    const auto now = std::chrono::steady_clock::now();
    asking_ = pa_stream_update_timing_info(stream_, on_timing, this);
    if (asking_) asked_at_ = now;
  }

  static void on_timing(pa_stream* stream, int success, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (self->asking_) pa_operation_unref(std::exchange(self->asking_, nullptr));
    const auto now = std::chrono::steady_clock::now();
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!info || info->write_index_corrupt || info->write_index < 0) {
      // No word from the server: what came in is placed by when it came.
      self->timeline_.flush(now);
      return;
    }
    // The answer says when it was current on the wall clock; how long ago that was moves it onto the
    // steady clock. The newest byte was captured the source's latency before it; a monitor's samples
    // are heard the sink's latency after they were mixed.
    const auto age = std::chrono::system_clock::now() - (std::chrono::system_clock::time_point{} +
                                                         std::chrono::seconds(info->timestamp.tv_sec) +
                                                         std::chrono::microseconds(info->timestamp.tv_usec));
    const auto current = now - std::max<std::chrono::system_clock::duration>(age, {});
    const auto newest = current - std::chrono::microseconds(info->source_usec);
    self->timeline_.timing({.written = static_cast<std::uint64_t>(info->write_index),
                            .newest = std::chrono::time_point_cast<SteadyTime::duration>(newest),
                            .sink_latency_us = info->sink_usec,
                            .asked = self->asked_at_,
                            .answered = now});
    // Samples that came in after the question was asked are placed by the next answer. (Those it
    // covered may wait for their run to settle; the stream's reads and its beat ask about them.)
    if (self->timeline_.received() > static_cast<std::uint64_t>(info->write_index)) self->ask();
  }

  static void on_beat(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (self->running_) {
      if (!self->checking_) self->take_in(self->stream_);
      self->timeline_.tick(std::chrono::steady_clock::now());
      self->ask();
    }
    pa_context_rttime_restart(self->connection_->context, event, pa_rtclock_now() + kTimingBeatUsec);
  }

  std::shared_ptr<Connection> connection_;
  CaptureTimeline timeline_;  // only touched under the loop's lock, like everything below
  AudioErrorCallback error_;
  bool records_output_;  // the monitor of an output; otherwise a microphone
  pa_stream* stream_ = nullptr;
  pa_time_event* beat_ = nullptr;     // from play() on
  pa_operation* asking_ = nullptr;    // the question on its way to the server
  SteadyTime asked_at_{};             // when it was asked
  pa_operation* checking_ = nullptr;  // the look at the source the server moved the stream onto
  std::optional<SourceFacts> moved_to_;
  bool running_ = false;
  bool closed_ = false;  // disconnected by us while it ran
};

class PulseHost final : public AudioHost {
 public:
  explicit PulseHost(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  std::optional<AudioDevice> default_input() override {
    if (!connection_) return std::nullopt;
    LoopLock lock(connection_->loop);
    auto defaults = server_defaults(*connection_);
    if (!defaults || defaults->source.empty()) return std::nullopt;
    auto source = source_facts(*connection_, defaults->source);
    if (!source || source->is_monitor) return std::nullopt;
    return AudioDevice{source->name, source->description, false};
  }

  std::optional<AudioDevice> default_output() override {
    if (!connection_) return std::nullopt;
    LoopLock lock(connection_->loop);
    auto defaults = server_defaults(*connection_);
    if (!defaults || defaults->sink.empty()) return std::nullopt;
    auto sink = sink_facts(*connection_, defaults->sink);
    if (!sink) return std::nullopt;
    return AudioDevice{sink->name, sink->description, true};
  }

  Result<StreamConfig> default_input_config(const AudioDevice& device) override {
    if (device.output) return fail("not an input device");
    if (!connection_) return fail("no sound server");
    LoopLock lock(connection_->loop);
    auto source = source_facts(*connection_, device.name);
    if (!source) return fail("the device is gone");
    return config_of(source->spec);
  }

  Result<StreamConfig> default_output_config(const AudioDevice& device) override {
    if (!device.output) return fail("not an output device");
    if (!connection_) return fail("no sound server");
    LoopLock lock(connection_->loop);
    auto sink = sink_facts(*connection_, device.name);
    if (!sink) return fail("the device is gone");
    return config_of(sink->spec);
  }

  Result<std::unique_ptr<AudioStream>> build_input(const AudioDevice& device, const StreamConfig& config,
                                                   AudioDataCallback data, AudioErrorCallback error) override {
    if (!connection_) return fail("no sound server");
    auto format = pulse_format(config.format);
    if (!format) return fail(std::format("the sound server has no sample format {}", debug_name(config.format)));
    pa_sample_spec spec{*format, config.rate, static_cast<uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return fail("invalid stream configuration");

    std::string source_name;
    std::optional<pa_channel_map> map;
    {
      LoopLock lock(connection_->loop);
      if (device.output) {
        auto sink = sink_facts(*connection_, device.name);
        if (!sink || sink->monitor.empty()) return fail("the device is gone");
        source_name = sink->monitor;
      } else {
        source_name = device.name;
      }
      // The source's own channel positions, so the server does not remix what it records.
      auto source = source_facts(*connection_, source_name);
      if (!source) return fail("the device is gone");
      if (source->map.channels == spec.channels) map = source->map;
    }
    auto stream = std::make_unique<PulseStream>(connection_, std::move(data), std::move(error),
                                                static_cast<std::uint32_t>(pa_bytes_per_second(&spec)), device.output);
    TRY(stream->connect(device.output ? "Speaker output" : "Microphone", source_name, spec, map ? &*map : nullptr));
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Connection> connection_;  // none: the server could not be reached
};

}  // namespace

std::unique_ptr<AudioHost> system_audio_host() {
  auto connection = connect();
  if (!connection) {
    log("[audio] cannot reach the sound server: {}", connection.error().full());
    return std::make_unique<PulseHost>(nullptr);
  }
  return std::make_unique<PulseHost>(std::move(*connection));
}

}  // namespace duvuzav::platform
