// What a recording holds in memory as its lines grow. The live worker loop runs as in a recording (on
// a thread of its own, the tiny multilingual Whisper model with the voice-activity model, the meeting
// file written per line, both tracks written as WAV files, the language follow of the default "auto"
// setting) on a clock that runs as fast as the decodes allow: every pause between ticks feeds the two
// tracks that much 48 kHz audio. The microphone speaks without a pause; the speaker output reads a
// passage, then is quiet for 20 s, and the microphone hears it faintly. With `windows`, the events go
// through the desktop shell into its two windows, shown, with a stand-in page that takes them (the
// program's side of every event: the script call into each window); without, nothing receives them.
// Prints, every `every` lines: the minutes of audio, the decodes (of lines and partial lines) and the
// language measurements so far, the resident memory, what the allocator holds from the system (its
// main arena and the other threads' arenas, each with its free part, and the blocks it mapped singly),
// the number of arenas, the threads the process has started so far, the wall and CPU seconds and the
// page faults; then the growth per line after the tenth minute.
//
//   bench_recorder_memory [lines 3000] [every 100] [decoder threads 4, 0: a stand-in decoder] [windows]
//
// Needs the fixtures of `scripts/dev setup` (DUVUZAV_FIXTURES overrides their folder), and with
// `windows` an X display (`scripts/test-services bench_recorder_memory 3000 100 4 windows`).
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <print>
#include <string>
#include <vector>

#include "core/thread.h"
#include "measure.h"
#include "platform/webview.h"
#include "recording/live_decoder.h"
#include "recording/worker.h"
#include "speech/resample.h"
#include "speech/wav.h"
#include "speech/whisper_context.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

constexpr uint32_t CAPTURE_RATE = 48000;
constexpr uint64_t SPEAKER_GAP_MS = 20'000;

std::vector<float> read_16k(const std::filesystem::path& path) {
  auto wav = transcribe::read_wav(path);
  if (!wav) {
    std::println(stderr, "cannot read {}: {}", path.string(), wav.error().full());
    std::exit(1);
  }
  return transcribe::resample(wav->samples, wav->rate, 16000);
}

// A track that repeats its 16 kHz audio without end, handed out at 48 kHz (each sample three times,
// as the capture's rate would give it) block by block, so a long run holds no audio of its own.
struct Looped {
  std::vector<float> clip;  // 16 kHz
  size_t silence = 0;       // 16 kHz samples of silence after each pass
  size_t at = 0;            // position in clip + silence
  const Looped* echo_of = nullptr;  // a track this one also hears, 60 ms late and faint
  size_t echo_at = 0;

  float next(size_t& position) const {
    const size_t length = clip.size() + silence;
    const float value = position < clip.size() ? clip[position] : 0.0f;
    position = (position + 1) % length;
    return value;
  }
  void feed(std::vector<float>& out, size_t samples_16k) {
    for (size_t i = 0; i < samples_16k; ++i) {
      float value = next(at);
      if (echo_of) value += 0.05f * echo_of->next(echo_at);
      out.insert(out.end(), 3, value);
    }
  }
};

struct Cpu {
  double seconds = 0;
  long page_faults = 0;  // minor ones: pages the process touched for the first time since mapped
};
Cpu cpu_used() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt};
}

size_t rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What the allocator holds from the system, from malloc_info: its main arena (the main thread's), the
// arenas of other threads, each with the part of it that is free, and the large blocks it mapped
// singly.
struct Allocator {
  size_t main = 0, main_free = 0, others = 0, others_free = 0, arenas = 0, mapped = 0;
};

size_t attribute(const std::string& text, size_t from, const char* tag) {
  size_t at = text.find(tag, from);
  if (at == std::string::npos) return 0;
  at = text.find("size=\"", at);
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 6, nullptr, 10);
}

Allocator allocator_state() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return {};
  malloc_info(0, out);
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  Allocator state;
  size_t at = info.find("<heap nr=");
  for (; at != std::string::npos; ++state.arenas) {
    const size_t end = info.find("</heap>", at);
    const std::string heap = info.substr(at, end - at);
    const size_t current = attribute(heap, 0, "<system type=\"current\"");
    const size_t free = attribute(heap, 0, "<total type=\"fast\"") + attribute(heap, 0, "<total type=\"rest\"");
    (state.arenas == 0 ? state.main : state.others) += current;
    (state.arenas == 0 ? state.main_free : state.others_free) += free;
    at = info.find("<heap nr=", end);
  }
  state.mapped = attribute(info, info.rfind("</heap>"), "<total type=\"mmap\"");
  return state;
}

// Threads started by the process so far, the libraries' included: this executable's pthread_create
// stands in front of the C library's for every caller.
std::atomic<size_t> started_threads{0};
size_t threads_started() { return started_threads.load(); }

}  // namespace
}  // namespace duvuzav

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  ++duvuzav::started_threads;
  return next(thread, attributes, body, argument);
}

namespace duvuzav {
namespace {

struct Counts {
  std::atomic<size_t> runs{0}, shares{0};
};

struct CountingDecoder : session::Decoder {
  session::DecoderPtr inner;
  Counts* counts = nullptr;
  Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view prompt) override {
    ++counts->runs;
    return inner->run(samples, prompt);
  }
  std::optional<float> english_share(std::span<const float> samples) override {
    ++counts->shares;
    return inner->english_share(samples);
  }
  void set_language(std::string_view code) override { inner->set_language(code); }
};

// Decoder threads 0: text at once, two words a second of speech, so that thousands of lines pass in
// minutes and what stays is what the line path keeps, not what the decodes leave behind.
struct StandInDecoder : session::Decoder {
  Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view) override {
    std::string text = "ประชุม";
    for (size_t word = 1; word < samples.size() / 8000; ++word) text += word % 2 ? " the meeting" : " ทีม";
    return text;
  }
  std::optional<float> english_share(std::span<const float>) override { return std::nullopt; }
  void set_language(std::string_view) override {}
};

struct Sample {
  size_t lines = 0;
  double minutes = 0;
  size_t rss = 0;
  Allocator heap;
};

constexpr double MiB = 1048576.0;

// Counts the lines and samples the memory every `every` lines; passes the events on to the shell when
// there is one.
struct Probe : AppHandle {
  AppHandlePtr shell;
  size_t every = 100, target = 3000;
  const Counts* counts = nullptr;
  const std::atomic<uint64_t>* elapsed_ms = nullptr;
  std::atomic<bool>* stop = nullptr;
  size_t lines = 0;
  std::vector<Sample> samples;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();

  static void header() {
    std::println("{:>6} {:>7} {:>8} {:>6} {:>8} {:>15} {:>15} {:>7} {:>6} {:>8} {:>7} {:>7} {:>9}", "lines", "minutes",
                 "decodes", "lang", "rss MiB", "main (free)", "others (free)", "mapped", "arenas", "threads", "wall s",
                 "cpu s", "faults");
  }
  void emit_passing_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    if (shell) shell->emit_passing_text(window, event, std::move(payload));
  }
  void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    if (shell) shell->emit_text(window, event, std::move(payload));
    if (event != "transcript") return;
    ++lines;
    if (lines % every != 0 && lines != target) return;
    Sample sample{lines, static_cast<double>(elapsed_ms->load()) / 60000.0, rss_bytes(), allocator_state()};
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const Allocator& heap = sample.heap;
    auto mib = [](size_t bytes) { return static_cast<double>(bytes) / MiB; };
    const Cpu cpu = cpu_used();
    std::println("{:>6} {:>7.1f} {:>8} {:>6} {:>8.1f} {:>7.1f} ({:>5.1f}) {:>7.1f} ({:>5.1f}) {:>7.1f} {:>6} {:>8} "
                 "{:>7.0f} {:>7.0f} {:>9}",
                 lines, sample.minutes, counts->runs.load(), counts->shares.load(), mib(sample.rss), mib(heap.main),
                 mib(heap.main_free), mib(heap.others), mib(heap.others_free), mib(heap.mapped), heap.arenas,
                 threads_started(), wall, cpu.seconds, cpu.page_faults);
    std::fflush(stdout);
    samples.push_back(sample);
    if (lines >= target) *stop = true;
  }
};

}  // namespace
}  // namespace duvuzav

int main(int argc, char** argv) {
  using namespace duvuzav;
  const size_t target = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 3000;
  const size_t every = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
  const bool windows = argc > 4 && std::string_view(argv[4]) == "windows";
  const auto fixtures = bench::fixtures();
  for (const char* name : {"ggml-tiny-q8_0.bin", "ggml-silero-v5.1.2.bin", "en-Wikipedia-Ignore_All_Rules.wav",
                           "en-passage.wav"})
    if (!std::filesystem::exists(fixtures / name)) {
      std::println(stderr, "missing fixture {} (run scripts/dev setup)", (fixtures / name).string());
      return 1;
    }
  test::TempDir data;
  if (!store::init_with_dir(data.path())) return 1;

  Looped speaker{read_16k(fixtures / "en-Wikipedia-Ignore_All_Rules.wav"), SPEAKER_GAP_MS * 16};
  Looped mic{read_16k(fixtures / "en-passage.wav")};
  mic.echo_of = &speaker;
  mic.echo_at = speaker.clip.size() + speaker.silence - 960;  // 60 ms behind

  Counts counts;
  auto decoder = std::make_unique<CountingDecoder>();
  decoder->counts = &counts;
  if (threads > 0) {
    auto model = transcribe::load(fixtures / "ggml-tiny-q8_0.bin");
    if (!model) return std::println(stderr, "load: {}", model.error().full()), 1;
    auto transcriber = transcribe::Transcriber::create(*model, "th", fixtures / "ggml-silero-v5.1.2.bin");
    if (!transcriber) return std::println(stderr, "transcriber: {}", transcriber.error().full()), 1;
    transcriber->threads = threads;
    transcriber->warmup();
    decoder->inner = std::make_unique<session::TranscriberDecoder>(std::move(*transcriber));
  } else {
    transcribe::init_library();  // the process as a recording has it, with the library's settings
    decoder->inner = std::make_unique<StandInDecoder>();
  }

  session::Tracks sources{std::make_shared<audio::Source>("ฉัน"),
                          std::make_shared<audio::Source>("ผู้เข้าประชุม")};
  for (const auto& source : sources) source->rate = CAPTURE_RATE;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> elapsed{0};
  auto probe = std::make_shared<Probe>();
  probe->every = std::max<size_t>(every, 1);
  probe->target = target;
  probe->counts = &counts;
  probe->elapsed_ms = &elapsed;
  probe->stop = &stop;

  const uint64_t epoch = 1'700'000'000'000;
  Json document = {{"platform", "zoom"}, {"title", "Zoom 1/2 09:30"}, {"app", "Zoom"},     {"url", ""},
                   {"source", "desktop"}, {"startedAt", epoch},         {"entries", Json::array()}, {"status", "live"}};
  if (!store::patch_meeting("desktop-bench", document)) return 1;
  session::WorkerContext context{"desktop-bench", std::make_shared<session::StatusCell>(), {}, {}, {}, {probe},
                                 document};
  auto entries = std::make_shared<session::Entries>();

  session::Seams seams;
  seams.wall_ms = [&] { return epoch + elapsed.load(); };
  seams.monotonic_ms = [&] { return elapsed.load(); };
  seams.sleep = [&](uint64_t ms) {
    std::vector<float> block;
    for (auto [track, source] : {std::pair{&mic, sources[0].get()}, std::pair{&speaker, sources[1].get()}}) {
      block.clear();
      track->feed(block, ms * 16);
      std::lock_guard guard(source->lock);
      source->buf.insert(source->buf.end(), block.begin(), block.end());
    }
    elapsed += ms;
  };
  seams.game_in_front = [] { return false; };
  seams.open_decoder = [](const std::filesystem::path&, std::string_view, const std::filesystem::path&)
      -> Result<session::DecoderPtr> { return fail("one model in this benchmark"); };
  seams.english_ready = [] { return false; };
  seams.fetch_english = [] {};

  std::shared_ptr<platform::Webview> shell;
  if (windows) {
    // The pages' policy allows no inline script: the stand-in's script is a file of its own.
    const std::string page = R"(<!doctype html><meta charset="utf-8"><body><script src="stand-in.js"></script>)";
    const std::string script = R"(
      const seen = {};
      for (const name of ["transcript", "transcript-partial", "transcript-remove", "live-status"])
        window.__DUVUZAV__.listen(name, (payload) => { seen[name] = (seen[name] || 0) + 1; document.title = String(seen[name]); });
    )";
    platform::Webview::Options options;
    options.assets = {{"/index.html", page}, {"/live.html", page}, {"/stand-in.js", script}};
    auto created = platform::Webview::create(std::move(options));
    if (!created) return std::println(stderr, "windows: {}", created.error().full()), 1;
    shell = *created;
    probe->shell = shell;
  }

  Probe::header();
  session::TrackPaths paths{data / "mic.wav", data / "others.wav"};
  auto record = [&] { session::worker_loop(context, sources, std::move(decoder), entries, stop, paths, seams); };
  // On a thread of its own, as in a recording: its allocations go to an arena of that thread.
  if (shell) {
    std::thread session;
    shell->run([&] {
      shell->show_window("main");
      shell->show_window("live");
      session = spawn("session", [&] {
        record();
        shell->exit(0);
      });
    });
    session.join();
    probe->shell.reset();
  } else {
    spawn("session", record).join();
  }

  // Growth per line after the tenth minute: the slope of a least-squares line through the samples,
  // which a single sample's decode in flight moves less than a difference of two samples.
  std::vector<Sample> after;
  for (const Sample& sample : probe->samples)
    if (sample.minutes >= 10.0) after.push_back(sample);
  if (after.size() < 3) return std::println("too few samples after minute 10"), 0;
  auto per_line = [&](auto value) {
    double mean_x = 0, mean_y = 0;
    for (const Sample& s : after) {
      mean_x += static_cast<double>(s.lines);
      mean_y += static_cast<double>(value(s));
    }
    mean_x /= static_cast<double>(after.size());
    mean_y /= static_cast<double>(after.size());
    double covariance = 0, variance = 0;
    for (const Sample& s : after) {
      covariance += (static_cast<double>(s.lines) - mean_x) * (static_cast<double>(value(s)) - mean_y);
      variance += (static_cast<double>(s.lines) - mean_x) * (static_cast<double>(s.lines) - mean_x);
    }
    return covariance / variance / 1024.0;
  };
  std::println("from minute {:.1f} (line {}) to line {}, KiB per line: rss {:+.1f}, main arena {:+.1f} (free {:+.1f}), "
               "other arenas {:+.1f} (free {:+.1f}), mapped {:+.1f}",
               after.front().minutes, after.front().lines, after.back().lines,
               per_line([](const Sample& s) { return s.rss; }), per_line([](const Sample& s) { return s.heap.main; }),
               per_line([](const Sample& s) { return s.heap.main_free; }),
               per_line([](const Sample& s) { return s.heap.others; }),
               per_line([](const Sample& s) { return s.heap.others_free; }),
               per_line([](const Sample& s) { return s.heap.mapped; }));
  return 0;
}
