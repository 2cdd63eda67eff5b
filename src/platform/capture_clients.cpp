// PulseAudio back end of the capture-client list: one connection of its own on a plain (not threaded)
// main loop, two list queries (sources, then source outputs), then disconnect.
#include "platform/capture_clients.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>

namespace duvuzav::platform {
namespace {

// A server that accepts the connection but never answers must not stall the caller for long.
constexpr auto kAnswerTime = std::chrono::seconds(3);

std::optional<pid_t> parse_pid(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  pid_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

class Client {
 public:
  Client() : loop_(pa_mainloop_new()) {
    if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Duvuzav! detector");
  }
  ~Client() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<void> connect() {
    if (!loop_ || !context_) return fail("cannot create a PulseAudio context");
    deadline_ = std::chrono::steady_clock::now() + kAnswerTime;
    // Never start a server of our own: the desktop session runs one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(error_text());
    bool ready = run_until([&] {
      pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready) return fail(pa_strerror(PA_ERR_TIMEOUT));
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return fail(error_text());
    return {};
  }

  Result<std::vector<CaptureSource>> sources() {
    struct Answer {
      std::vector<CaptureSource> sources;
      bool done = false;
    } answer;
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      auto* answer = static_cast<Answer*>(user);
      if (eol != 0 || !info) {
        answer->done = true;
        return;
      }
      answer->sources.push_back(
          {info->index, info->monitor_of_sink != PA_INVALID_INDEX, info->state == PA_SOURCE_SUSPENDED});
    };
    TRY(wait(pa_context_get_source_info_list(context_, on_source, &answer), answer.done));
    return std::move(answer.sources);
  }

  Result<std::vector<CaptureStream>> streams() {
    struct Answer {
      std::vector<CaptureStream> streams;
      bool done = false;
    } answer;
    auto on_stream = [](pa_context*, const pa_source_output_info* info, int eol, void* user) {
      auto* answer = static_cast<Answer*>(user);
      if (eol != 0 || !info) {
        answer->done = true;
        return;
      }
      CaptureStream stream{info->source, info->corked != 0, std::nullopt};
      if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) stream.process_id = pid;
      answer->streams.push_back(std::move(stream));
    };
    TRY(wait(pa_context_get_source_output_info_list(context_, on_stream, &answer), answer.done));
    return std::move(answer.streams);
  }

 private:
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

  // Runs the loop until `done` holds or the deadline passes; false on the deadline or a loop failure.
  template <class Done>
  bool run_until(Done&& done) {
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()))) < 0 ||
          pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }

  // Waits for a list query; an error when it could not be sent, failed or took too long.
  Result<void> wait(pa_operation* operation, const bool& done) {
    if (!operation) return fail(error_text());
    bool finished = run_until([&] { return done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    bool cancelled = pa_operation_get_state(operation) == PA_OPERATION_CANCELLED;
    pa_operation_unref(operation);
    if (!finished) return fail(pa_strerror(PA_ERR_TIMEOUT));
    if (cancelled || !done) return fail(error_text());
    return {};
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

std::vector<pid_t> select_capture_clients(const std::vector<CaptureSource>& sources,
                                          const std::vector<CaptureStream>& streams) {
  std::vector<pid_t> pids;
  for (const auto& stream : streams) {
    if (stream.corked || !stream.process_id) continue;
    auto source = std::ranges::find(sources, stream.source, &CaptureSource::index);
    if (source == sources.end() || source->monitor || source->suspended) continue;
    auto pid = parse_pid(*stream.process_id);
    if (pid && std::ranges::find(pids, *pid) == pids.end()) pids.push_back(*pid);
  }
  return pids;
}

Result<std::vector<pid_t>> capture_clients() {
  Client client;
  TRY(client.connect());
  // Sources first: a stream that appears between the two answers has an unknown source and is left
  // for the next call.
  auto sources = TRY(client.sources());
  auto streams = TRY(client.streams());
  return select_capture_clients(sources, streams);
}

}  // namespace duvuzav::platform
