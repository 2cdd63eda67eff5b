// A world for the live worker loop that runs at full speed: a fake clock whose every advance feeds the
// two tracks their audio as a capture would, a fake decoder that names an utterance by its loudest
// sample, and an event recorder stamped with the fake clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "recording/worker.h"
#include "support/fakes.h"

namespace duvuzav::test {

// Speech stand-in: a 400 Hz square wave of the given amplitude, so every 20 ms window inside it has
// exactly that level and the loudest sample names it.
struct TrackAudio {
  uint32_t rate = 16000;
  std::vector<float> samples;

  size_t at(double seconds) const { return static_cast<size_t>(std::llround(seconds * rate)); }
  TrackAudio& speech(double from, double to, float amplitude) {
    if (samples.size() < at(to)) samples.resize(at(to), 0.0f);
    const size_t half = rate / 800;
    for (size_t i = at(from); i < at(to); ++i) samples[i] = ((i - at(from)) / half) % 2 ? -amplitude : amplitude;
    return *this;
  }
  TrackAudio& until(double seconds) {
    if (samples.size() < at(seconds)) samples.resize(at(seconds), 0.0f);
    return *this;
  }
};

// The voice of some audio: its loudest sample in thousandths (a speech(…, 0.23) span is voice 230).
inline int voice(std::span<const float> samples) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return static_cast<int>(std::lround(peak * 1000));
}

// Speech-like levels: a square wave whose amplitude changes every 20 ms, drawn from [0.05, max_level).
inline std::vector<float> varying_speech(double seconds, unsigned seed, float max_level = 0.5f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(0.05f, max_level);
  std::vector<float> out(static_cast<size_t>(seconds * 16000));
  float amplitude = 0.5f;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i % 320 == 0 && i > 0) amplitude = level(random);
    out[i] = (i / 20) % 2 ? -amplitude : amplitude;
  }
  return out;
}

struct FakeWorld;

struct FakeDecoder : session::Decoder {
  struct Call {
    size_t samples = 0;
    int voice = 0;
    std::string prompt;
    std::string language;
  };
  FakeWorld* world = nullptr;
  std::string name;                   // prefixed to every text, to tell decoders apart
  std::map<int, std::string> texts;   // voice -> text; others decode to nothing
  std::map<int, float> shares;        // voice -> English share
  uint64_t cost_ms = 0;               // fake time each decode takes
  uint64_t share_cost_ms = 0;         // fake time each English-share measurement takes
  std::string language = "th";
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();

  Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view prompt) override;
  std::shared_ptr<int> shares_asked = std::make_shared<int>(0);
  std::optional<float> english_share(std::span<const float> samples) override;
  void set_language(std::string_view code) override { language = code; }
};

// Records events with the fake wall-clock time at which they were sent.
struct StampedAppHandle : AppHandle {
  struct Event {
    uint64_t at = 0;
    std::string name;
    std::optional<Json> payload;
    std::string window;    // empty: all windows
    bool passing = false;  // sent as passing state, which a hidden window may miss
  };
  std::function<uint64_t()> clock;
  std::vector<Event> events;
  void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    record(window, event, payload, false);
  }
  void emit_passing_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    record(window, event, payload, true);
  }
  void record(std::string_view window, std::string_view event, const std::optional<std::string>& payload, bool passing) {
    events.push_back({clock(), std::string(event), payload ? std::optional(Json::parse(*payload)) : std::nullopt,
                      std::string(window), passing});
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (const auto& event : events)
      if (event.name == name) out.push_back(event);
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& event : named("transcript")) out.push_back((*event.payload)["text"].get<std::string>());
    return out;
  }
};

struct FakeWorld {
  static constexpr uint64_t EPOCH = 1'700'000'000'000;
  uint64_t elapsed = 0;  // ms since the capture began; both tracks hold their audio up to here
  std::array<TrackAudio, 2> audio;
  std::array<size_t, 2> fed{0, 0};
  session::Tracks tracks{std::make_shared<audio::Source>("me"), std::make_shared<audio::Source>("them")};
  std::atomic<bool> stop{false};
  uint64_t stop_at = UINT64_MAX;                       // elapsed ms at which the stop flag is set
  std::function<bool(uint64_t elapsed)> game = [](uint64_t) { return false; };
  std::function<void(uint64_t elapsed)> on_tick;        // called at every pause between ticks
  std::vector<uint64_t> sleeps;
  std::function<Result<session::DecoderPtr>(const std::filesystem::path&, std::string_view)> open_decoder;
  bool english_ready = false;
  int english_fetches = 0;

  FakeWorld() {
    tracks[0]->rate = 16000;
    tracks[1]->rate = 16000;
  }
  void set_rates(uint32_t mic, uint32_t speaker) {
    audio[0].rate = mic;
    audio[1].rate = speaker;
    tracks[0]->rate = mic;
    tracks[1]->rate = speaker;
  }
  // Lets time pass: the tracks receive the audio of that time, and the stop flag is set on time.
  void advance(uint64_t ms) {
    elapsed += ms;
    for (size_t i = 0; i < 2; ++i) {
      const auto& samples = audio[i].samples;
      size_t upto = std::min<size_t>(samples.size(), elapsed * audio[i].rate / 1000);
      if (upto <= fed[i]) continue;
      std::lock_guard guard(tracks[i]->lock);
      tracks[i]->buf.insert(tracks[i]->buf.end(), samples.begin() + fed[i], samples.begin() + upto);
      fed[i] = upto;
    }
    if (elapsed >= stop_at) stop = true;
  }
  // Puts everything into the buffers at once (a capture that ran while the model was loading).
  void feed_all() {
    for (size_t i = 0; i < 2; ++i) audio[i].until(0);
    advance(static_cast<uint64_t>(std::max(audio[0].samples.size() * 1000 / audio[0].rate,
                                           audio[1].samples.size() * 1000 / audio[1].rate)) + 1);
  }
  uint64_t length_ms() const {
    return std::max(audio[0].samples.size() * 1000 / audio[0].rate, audio[1].samples.size() * 1000 / audio[1].rate);
  }
  // Stops this long after the last sample of the longer track.
  void stop_after_end(uint64_t ms) { stop_at = length_ms() + ms; }

  session::Seams seams() {
    session::Seams seams;
    seams.wall_ms = [this] { return EPOCH + elapsed; };
    seams.monotonic_ms = [this] { return 5'000 + elapsed; };
    seams.sleep = [this](uint64_t ms) {
      sleeps.push_back(ms);
      advance(ms);
      if (on_tick) on_tick(elapsed);
    };
    seams.game_in_front = [this] { return game(elapsed); };
    seams.open_decoder = [this](const std::filesystem::path& model, std::string_view language,
                                const std::filesystem::path&) -> Result<session::DecoderPtr> {
      if (!open_decoder) return fail("no decoder in this test");
      return open_decoder(model, language);
    };
    seams.english_ready = [this] { return english_ready; };
    seams.fetch_english = [this] { ++english_fetches; };
    return seams;
  }

  std::unique_ptr<FakeDecoder> decoder(std::map<int, std::string> texts, uint64_t cost_ms = 0) {
    auto made = std::make_unique<FakeDecoder>();
    made->world = this;
    made->texts = std::move(texts);
    made->cost_ms = cost_ms;
    return made;
  }
};

inline Result<std::optional<std::string>> FakeDecoder::run(std::span<const float> samples, std::string_view prompt) {
  const int v = voice(samples);
  calls->push_back({samples.size(), v, std::string(prompt), language});
  if (world) world->advance(cost_ms);
  auto found = texts.find(v);
  if (found == texts.end()) return std::optional<std::string>();
  if (found->second == "!fail") return fail("decoder broke");
  return std::optional<std::string>(name + found->second);
}

inline std::optional<float> FakeDecoder::english_share(std::span<const float> samples) {
  ++*shares_asked;
  if (world) world->advance(share_cost_ms);
  auto found = shares.find(voice(samples));
  if (found == shares.end()) return std::nullopt;
  return found->second;
}

// One run of the loop in a world, with windows (an event recorder) unless headless.
struct LoopRun {
  FakeWorld& world;
  session::Seams seams = world.seams();
  std::shared_ptr<StampedAppHandle> app = std::make_shared<StampedAppHandle>();
  session::WorkerContext context;
  session::EntriesPtr entries = std::make_shared<session::Entries>();

  explicit LoopRun(FakeWorld& w, std::string language = "th") : world(w) {
    app->clock = [this] { return world.elapsed; };
    context.meeting_id = "desktop-test";
    context.status = std::make_shared<session::StatusCell>();
    context.settings.language = std::move(language);
    context.live.app = app;
    context.document = Json::object();  // the meeting as a recording makes it (here: nothing but its lines)
  }
  void run(session::DecoderPtr decoder, const std::optional<session::TrackPaths>& paths = std::nullopt) {
    session::worker_loop(context, world.tracks, std::move(decoder), entries, world.stop, paths, seams);
  }
  std::vector<store::Entry> lines() {
    std::lock_guard guard(entries->lock);
    return entries->list;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& entry : lines()) out.push_back(entry.text);
    return out;
  }
};

}  // namespace duvuzav::test
