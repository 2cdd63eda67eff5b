// How long after the end of its speech a live line reaches the windows. A two-track recording (the
// speaker output talking, the user answering, the speaker's echo in the microphone) is fed to the
// worker loop at real time, as a 48 kHz capture would, and decoded with the tiny multilingual model.
// Prints each line's delay from the end of its speech to its "transcript" event, their median and
// 95th percentile, and the CPU time used. Lines are told apart by what let the cutter end them: a
// pause after the speech ("pause"), or, in speech with pauses shorter than that, the 10 s limit
// ("limit"), which alone can hold a line for seconds; the delay after the rules allow the cut is
// the part the worker's own speed decides.
//
//   bench_live_latency [minutes 10] [decoder threads 4]
//
// Needs the fixtures of `scripts/dev setup` (DUVUZAV_FIXTURES overrides their folder).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <mutex>
#include <print>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "recording/live_decoder.h"
#include "recording/worker.h"
#include "speech/resample.h"
#include "speech/wav.h"
#include "store/data_dir.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t CAPTURE_RATE = 48000;

std::filesystem::path fixtures_dir() {
  const char* dir = std::getenv("DUVUZAV_FIXTURES");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : "/var/cache/duvuzav/fixtures";
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Milliseconds from the start of 16 kHz audio to the end of its last 20 ms window with speech.
uint64_t voiced_end_ms(std::span<const float> samples) {
  for (size_t end = samples.size() / 320; end > 0; --end) {
    float sum = 0;
    for (size_t i = (end - 1) * 320; i < end * 320; ++i) sum += samples[i] * samples[i];
    if (std::sqrt(sum / 320) > 0.004f) return end * 20;
  }
  return 0;
}

// One decode: when it ran and how much audio it took.
struct Decode {
  Clock::time_point began, ended;
  double seconds = 0;  // of audio
};

// Notes where the speech of the audio it last decoded ended (the line step's decode is the last one
// before its line is sent), and when every decode ran, so that a late line can be told what held it.
struct TimedDecoder : session::Decoder {
  session::DecoderPtr inner;
  uint64_t last_voiced_end = 0;  // ms from the start of the decoded audio
  std::vector<Decode> decodes;   // only the worker thread decodes
  Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view prompt) override {
    last_voiced_end = voiced_end_ms(samples);
    Decode decode{.began = Clock::now(), .seconds = static_cast<double>(samples.size()) / 16000.0};
    auto result = inner->run(samples, prompt);
    decode.ended = Clock::now();
    decodes.push_back(decode);
    return result;
  }
  std::optional<float> english_share(std::span<const float> samples) override { return inner->english_share(samples); }
  void set_language(std::string_view code) override { inner->set_language(code); }
};

// Whether the 16 kHz track is quiet (every 20 ms window below the cutter's lowest threshold) from
// `from` ms for `length` ms.
bool quiet(std::span<const float> track, uint64_t from, uint64_t length) {
  for (size_t frame = from / 20; frame < (from + length) / 20; ++frame) {
    if ((frame + 1) * 320 > track.size()) return true;
    float sum = 0;
    for (size_t i = frame * 320; i < (frame + 1) * 320; ++i) sum += track[i] * track[i];
    if (std::sqrt(sum / 320) > 0.004f) return false;
  }
  return true;
}

struct Line {
  uint64_t t = 0;
  uint64_t speech_end = 0;  // ms from the recording start
  // The earliest moment the cutting rules allow: a pause (0.6 s after 2 s of speech, else 1 s)
  // when one follows the speech, otherwise 10 s after the speech started.
  uint64_t cuttable = 0;
  bool at_pause = false;
  Clock::time_point sent;
  size_t decodes = 0;  // decodes done when it was sent (its own is the last)
  std::string speaker, text;
};

struct LineClock : AppHandle {
  TimedDecoder* decoder = nullptr;
  std::array<const std::vector<float>*, 2> tracks{};  // microphone, speaker output at 16 kHz
  std::mutex lock;
  std::vector<Line> lines;
  void emit_text(std::string_view, std::string_view event, std::optional<std::string> payload) override {
    if (event != "transcript" || !payload) return;
    auto sent = Clock::now();
    Json json = Json::parse(*payload);
    Line line{.t = json["t"].get<uint64_t>(), .sent = sent, .decodes = decoder->decodes.size(),
              .speaker = json["speaker"], .text = json["text"]};
    line.speech_end = line.t + decoder->last_voiced_end;
    const uint64_t speech_start = std::min(line.t + 250, line.speech_end);
    const uint64_t pause = line.speech_end - speech_start >= 2000 ? 600 : 1000;
    line.at_pause = quiet(*tracks[line.speaker == "me" ? 0 : 1], line.speech_end, pause);
    line.cuttable = line.at_pause ? line.speech_end + pause : speech_start + 10000;
    std::lock_guard guard(lock);
    lines.push_back(std::move(line));
  }
};

std::vector<float> read_16k(const std::filesystem::path& path) {
  auto wav = transcribe::read_wav(path);
  if (!wav) {
    std::println(stderr, "cannot read {}: {}", path.string(), wav.error().full());
    std::exit(1);
  }
  return transcribe::resample(wav->samples, wav->rate, 16000);
}

void add(std::vector<float>& track, size_t at, const std::vector<float>& clip, float gain) {
  if (track.size() < at + clip.size()) track.resize(at + clip.size(), 0.0f);
  for (size_t i = 0; i < clip.size(); ++i) track[at + i] += clip[i] * gain;
}

}  // namespace
}  // namespace duvuzav

int main(int argc, char** argv) {
  using namespace duvuzav;
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  const auto fixtures = fixtures_dir();
  for (const char* name : {"ggml-tiny-q8_0.bin", "ggml-silero-v5.1.2.bin", "en-Wikipedia-Ignore_All_Rules.wav",
                           "en-sentence.wav"})
    if (!std::filesystem::exists(fixtures / name)) {
      std::println(stderr, "missing fixture {} (run scripts/dev setup)", (fixtures / name).string());
      return 1;
    }
  test::TempDir data;
  if (!store::init_with_dir(data.path())) return 1;

  // The other side reads a long passage, then the user answers with a sentence; the microphone also
  // hears the other side 60 ms late at 5 % of its level. Both tracks as a 48 kHz capture.
  const auto passage = read_16k(fixtures / "en-Wikipedia-Ignore_All_Rules.wav");
  const auto answer = read_16k(fixtures / "en-sentence.wav");
  const size_t length = static_cast<size_t>(minutes * 60 * 16000);
  std::vector<float> speaker(length, 0.0f), mic(length, 0.0f);
  for (size_t at = 0; at < length;) {
    add(speaker, at, passage, 1.0f);
    add(mic, at + 960, passage, 0.05f);
    at += passage.size() + 2 * 16000;
    add(mic, at, answer, 1.0f);
    at += answer.size() + 2 * 16000;
  }
  speaker.resize(length);
  mic.resize(length);
  const std::vector<float> tracks48[] = {transcribe::resample(mic, 16000, CAPTURE_RATE),
                                         transcribe::resample(speaker, 16000, CAPTURE_RATE)};

  auto model = transcribe::load(fixtures / "ggml-tiny-q8_0.bin");
  if (!model) return std::println(stderr, "load: {}", model.error().full()), 1;
  auto transcriber = transcribe::Transcriber::create(*model, "en", fixtures / "ggml-silero-v5.1.2.bin");
  if (!transcriber) return std::println(stderr, "transcriber: {}", transcriber.error().full()), 1;
  transcriber->threads = threads;
  transcriber->warmup();
  auto decoder = std::make_unique<TimedDecoder>();
  const TimedDecoder* timings = decoder.get();
  decoder->inner = std::make_unique<session::TranscriberDecoder>(std::move(*transcriber));
  auto app = std::make_shared<LineClock>();
  app->decoder = decoder.get();
  app->tracks = {&mic, &speaker};

  session::Tracks sources{std::make_shared<audio::Source>("me"), std::make_shared<audio::Source>("them")};
  for (const auto& source : sources) source->rate = CAPTURE_RATE;
  session::WorkerContext context{"bench-live", std::make_shared<session::StatusCell>(), {}, {}, {}, {app}};
  context.settings.language = "en";
  auto entries = std::make_shared<session::Entries>();
  std::atomic<bool> stop{false};

  // A capture callback every 10 ms on an absolute schedule; stop 2 s after the last sample.
  const auto start = Clock::now();
  std::thread feeder([&] {
    const size_t block = CAPTURE_RATE / 100;
    for (size_t k = 0; k * block < tracks48[0].size(); ++k) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * k));
      for (size_t i = 0; i < 2; ++i) {
        const auto& track = tracks48[i];
        size_t from = k * block, to = std::min(track.size(), from + block);
        std::lock_guard guard(sources[i]->lock);
        sources[i]->buf.insert(sources[i]->buf.end(), track.begin() + from, track.begin() + to);
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
  });
  const double cpu_before = cpu_seconds();
  session::worker_loop(context, sources, std::move(decoder), entries, stop, std::nullopt);
  feeder.join();
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all, at_pause, at_limit, processing;
  for (const auto& line : app->lines) {
    const double sent = std::chrono::duration<double, std::milli>(line.sent - start).count();
    const double delay = sent - static_cast<double>(line.speech_end);
    const double after_cut = sent - static_cast<double>(std::max(line.cuttable, line.speech_end));
    all.push_back(delay);
    (line.at_pause ? at_pause : at_limit).push_back(delay);
    processing.push_back(after_cut);
    std::println("{:>7.1f}s {:<4} {:<5} {:>6.0f} ms ({:>5.0f} ms after the rules allow the cut)  {}",
                 static_cast<double>(line.t) / 1000.0, line.speaker, line.at_pause ? "pause" : "limit", delay, after_cut,
                 text::take_chars(line.text, 60));
    // What the worker did from the moment the cut was allowed until the line went out: the decodes in
    // that time (the line's own last), each as audio seconds / decode ms; the rest is waiting.
    if (line.decodes == 0 || after_cut < 1000) continue;
    const auto allowed = start + std::chrono::milliseconds(std::max(line.cuttable, line.speech_end));
    std::string held;
    double busy = 0;
    for (size_t i = 0; i < line.decodes; ++i) {
      const Decode& decode = timings->decodes[i];
      if (decode.ended <= allowed) continue;
      const double ms = std::chrono::duration<double, std::milli>(decode.ended - std::max(decode.began, allowed)).count();
      busy += ms;
      held += std::format(" {}{:.1f}s/{:.0f}", i + 1 == line.decodes ? "own " : "", decode.seconds, ms);
    }
    std::println("          held by decodes{} ms; not decoding {:.0f} ms", held, after_cut - busy);
  }
  if (all.empty()) return std::println("no lines"), 1;
  auto summary = [](const char* name, std::vector<double> delays) {
    if (delays.empty()) return;
    std::sort(delays.begin(), delays.end());
    auto percentile = [&](double p) {
      auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(delays.size())));
      return delays[std::min(delays.size(), std::max<size_t>(rank, 1)) - 1];
    };
    std::println("{:<26} lines {:>3}  median {:>5.0f} ms  p95 {:>5.0f} ms  max {:>5.0f} ms", name, delays.size(),
                 percentile(0.5), percentile(0.95), delays.back());
  };
  summary("all lines", all);
  summary("ended at a pause", at_pause);
  summary("cut at the 10 s limit", at_limit);
  summary("after the cut is allowed", processing);
  std::println("audio {:.0f} s  wall {:.0f} s  cpu {:.1f} s ({:.0f} % of one core)  decoder threads {}", minutes * 60,
               wall, cpu, 100 * cpu / wall, threads);
  return 0;
}
