// Speed and memory of local speech recognition with the tiny model on the CPU, at a fixed thread count:
//
//  1. the whole-recording pass over the 53 s English sample beside whisper-cli decoding the same file
//     with the same model, threads and beam size (5), no temperature fallback on either side. Each side
//     runs in its own process (load, read, decode), so wall time and peak memory compare like for like;
//  2. Transcriber::run on a warm transcriber for 2 s, 5 s and 10 s utterances, as time / audio time.
//
//   bench_whisper [threads, default 4] [repetitions, default 5]
// Fixtures come from `scripts/dev setup` (DUVUZAV_FIXTURES overrides their folder).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <print>
#include <string>
#include <vector>

#include "speech/full_pass.h"
#include "speech/transcriber.h"
#include "speech/wav.h"
#include "speech/whisper_context.h"

using namespace duvuzav;
using namespace duvuzav::transcribe;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

std::filesystem::path fixtures() {
  const char* dir = std::getenv("DUVUZAV_FIXTURES");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : "/var/cache/duvuzav/fixtures";
}

struct Run {
  double seconds = 0;     // wall time of the whole process
  double peak_mb = 0;     // its peak resident memory
  double work_seconds = 0;  // the decode alone, when the process reports it
  bool ok = false;
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

double best(const std::vector<double>& values) { return values.empty() ? 0 : std::ranges::min(values); }

Run finished(pid_t child, Clock::time_point began, int report_fd) {
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  run.peak_mb = double(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (report_fd >= 0) {
    if (read(report_fd, &run.work_seconds, sizeof run.work_seconds) != sizeof run.work_seconds) run.ok = false;
    close(report_fd);
  }
  return run;
}

// Our pass in a child process: load the model, read the file, run the pass.
Run our_pass(const std::filesystem::path& model, const std::filesystem::path& vad, const std::filesystem::path& wav,
             int threads, size_t* line_count) {
  int report[2];
  if (pipe(report) != 0) return {};
  auto began = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    auto loaded = load(model);
    auto audio = read_wav(wav);
    if (!loaded || !audio) _exit(2);
    auto decode_began = Clock::now();
    auto lines = transcribe_recording(*loaded, audio->samples, "en", vad, "", [](float) { return true; }, threads);
    double work = std::chrono::duration<double>(Clock::now() - decode_began).count();
    if (!lines) {
      std::println(stderr, "error: {}", lines.error().full());
      _exit(3);
    }
    size_t count = lines->size();
    if (write(report[1], &work, sizeof work) != sizeof work || write(report[1], &count, sizeof count) != sizeof count)
      _exit(4);
    _exit(0);
  }
  close(report[1]);
  Run run = finished(child, began, -1);
  if (read(report[0], &run.work_seconds, sizeof run.work_seconds) != sizeof run.work_seconds ||
      read(report[0], line_count, sizeof *line_count) != sizeof *line_count)
    run.ok = false;
  close(report[0]);
  return run;
}

// whisper-cli on the same file, output discarded.
Run their_decode(const std::filesystem::path& cli, const std::filesystem::path& model, const std::filesystem::path& wav,
                 int threads) {
  std::string thread_text = std::to_string(threads);
  std::vector<std::string> args = {cli.string(), "-m", model.string(), "-f", wav.string(), "-t", thread_text,
                                   "-bs", "5", "-l", "en", "-nf", "-np"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto began = Clock::now();
  pid_t child = 0;
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  return finished(child, began, -1);
}

void compare_whole_pass(int threads, int repetitions) {
  std::filesystem::path model = fixtures() / "ggml-tiny-q8_0.bin", vad = fixtures() / "ggml-silero-v5.1.2.bin",
                        wav = fixtures() / "en-Wikipedia-Ignore_All_Rules.wav", cli = "/usr/bin/whisper-cli";
  for (const auto& needed : {model, vad, wav})
    if (!std::filesystem::exists(needed)) {
      std::println("whole-recording pass: missing {} (run scripts/dev setup)", needed.string());
      return;
    }
  std::vector<double> our_times, our_work, our_peaks, their_times, their_peaks;
  size_t lines = 0;
  for (int i = 0; i < repetitions; ++i) {
    Run ours = our_pass(model, vad, wav, threads, &lines);
    if (!ours.ok) {
      std::println("whole-recording pass failed");
      return;
    }
    our_times.push_back(ours.seconds);
    our_work.push_back(ours.work_seconds);
    our_peaks.push_back(ours.peak_mb);
    if (std::filesystem::exists(cli)) {
      Run theirs = their_decode(cli, model, wav, threads);
      if (theirs.ok) {
        their_times.push_back(theirs.seconds);
        their_peaks.push_back(theirs.peak_mb);
      }
    }
  }
  // Best and median of the runs: on a busy machine the best run is the one least disturbed.
  std::println("whole-recording pass, 53.4 s English sample, tiny q8_0, {} threads, beam 5, {} runs each", threads,
               repetitions);
  std::println("  ours         best {:6.2f} s  median {:6.2f} s  peak {:6.1f} MB  (the pass alone {:.2f} s, {} lines)",
               best(our_times), median(our_times), median(our_peaks), best(our_work), lines);
  if (their_times.empty()) {
    std::println("  whisper-cli  not available (package whisper.cpp-tools)");
    return;
  }
  std::println("  whisper-cli  best {:6.2f} s  median {:6.2f} s  peak {:6.1f} MB", best(their_times), median(their_times),
               median(their_peaks));
  std::println("  ours/theirs  time {:.2f} best, {:.2f} median (goal <= 1.3); peak memory {:.2f} (goal <= 1.3)",
               best(our_times) / best(their_times), median(our_times) / median(their_times),
               median(our_peaks) / median(their_peaks));
}

void warm_run(int threads, int repetitions) {
  std::filesystem::path model = fixtures() / "ggml-tiny-q8_0.bin", vad = fixtures() / "ggml-silero-v5.1.2.bin",
                        wav = fixtures() / "en-Wikipedia-Ignore_All_Rules.wav";
  auto loaded = load(model);
  auto audio = read_wav(wav);
  if (!loaded || !audio) {
    std::println("Transcriber::run: fixtures missing (run scripts/dev setup)");
    return;
  }
  auto transcriber = Transcriber::create(*loaded, "en", vad);
  if (!transcriber) return;
  transcriber->threads = threads;
  transcriber->warmup();
  std::println("Transcriber::run, warm, tiny q8_0 with VAD, {} threads, {} runs each (goal <= 0.2)", threads,
               repetitions * 3);
  for (int seconds : {2, 5, 10}) {
    std::vector<double> times;
    for (int piece = 0; piece < 3; ++piece) {  // three different places of the sample
      size_t first = size_t(piece) * 15 * 16000 + 16000;
      std::span<const float> utterance(audio->samples.data() + first, size_t(seconds) * 16000);
      for (int i = 0; i < repetitions; ++i) {
        auto began = Clock::now();
        auto text = transcriber->run(utterance, "");
        times.push_back(std::chrono::duration<double>(Clock::now() - began).count());
        if (!text) std::println("  error: {}", text.error().full());
      }
    }
    std::println("  {:2} s utterance  best {:.3f} s  median {:.3f} s  time/audio {:.3f} best, {:.3f} median", seconds,
                 best(times), median(times), best(times) / seconds, median(times) / seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  compare_whole_pass(threads, repetitions);
  warm_run(threads, repetitions);
  return 0;
}
