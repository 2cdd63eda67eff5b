// The whole-recording pass beside whisper-cli, on the same files, with the same model, thread count
// and beam size (5). Each run is a process of its own, timed from outside (start, model load, read,
// decode, exit): `duvuzav --transcribe-full`, `whisper-cli`, and `whisper-cli --vad` with the same
// Silero model. The runs are interleaved, so a busy machine slows all three alike; each ratio is
// taken within one round and the rounds' ratios are summarised as median (min-max).
//
// Files: the 53.4 s English sample and two passages spoken by espeak-ng whose text we wrote (about
// 5 minutes of English, about 3 minutes of Thai). Each transcript is scored against the known text
// (word error rate; Thai words cut by ICU's dictionary breaker).
//
//   bench_whole_pass [rounds, default 3] [file name filter] [OpenMP wait policy for both]
//
// Without a policy both run with the OpenMP runtime's default (a spin before every wait); PASSIVE
// or ACTIVE compares them at that policy. Fixtures come from `scripts/dev setup`
// (DUVUZAV_FIXTURES overrides their folder).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <print>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "measure.h"
#include "speech/whisper_context.h"

using namespace duvuzav;
using namespace duvuzav::bench;

namespace {

struct Sample {
  std::string wav;        // in the fixtures folder
  std::string language;   // "en" or "th"
  std::string reference;  // the known text, in bench/texts
};

const Sample samples[] = {
    {"en-Wikipedia-Ignore_All_Rules.wav", "en", "en-Wikipedia-Ignore_All_Rules.txt"},
    {"en-passage.wav", "en", "en-passage.txt"},
    {"th-passage.wav", "th", "th-passage.txt"},
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The transcript in the timed lines of a tool's output: "[   1.2s] text" from `--transcribe-full` (its
// closing summary left out), "[00:00:00.000 --> 00:00:08.000]   text" from whisper-cli.
std::string timed_text(const std::string& out) {
  static const std::regex line(R"(^\[[^\]]*\]\s*(.*)$)");
  std::string text;
  std::istringstream lines(out);
  for (std::string row; std::getline(lines, row);) {
    std::smatch match;
    if (!std::regex_match(row, match, line)) continue;
    if (!text.empty()) text += ' ';
    text += match[1].str();
  }
  return text;
}

struct Side {
  const char* name;
  std::vector<double> wall, cpu, peak, wer;  // WER in percent; runs can differ (the library's beam
                                             // search is not bit-for-bit repeatable)
  bool failed = false;

  void add(const Measured& run, const std::string& transcript, const std::string& reference) {
    if (!run.ok) {
      failed = true;
      return;
    }
    wall.push_back(run.wall);
    cpu.push_back(run.cpu);
    peak.push_back(run.peak_mb);
    wer.push_back(100 * word_error_rate(reference, transcript));
  }
};

std::vector<double> ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> out;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) out.push_back(ours[i] / theirs[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string filter = argc > 2 ? argv[2] : "";
  const char* policy = argc > 3 ? argv[3] : nullptr;
  const std::vector<std::string> tool_environment = wait_policy_changes(policy);
  const std::filesystem::path dir = fixtures(), cli = "/usr/bin/whisper-cli", ours = duvuzav_executable();
  const std::filesystem::path texts = std::filesystem::path(DUVUZAV_BENCH_DIR) / "texts";
  const std::filesystem::path model = dir / "ggml-tiny-q8_0.bin", vad = dir / "ggml-silero-v5.1.2.bin";
  for (const auto& needed : {model, vad, cli, ours})
    if (!std::filesystem::exists(needed)) {
      std::println(stderr, "missing {} (run scripts/dev setup and build)", needed.string());
      return 1;
    }

  // Our tools take a catalog model from the data folder: the tiny model stands in for "small" (a
  // stock model name, so none of the Thai models' switches apply).
  auto data = std::filesystem::temp_directory_path() / std::format("duvuzav-bench-pass-{}", getpid());
  std::filesystem::create_directories(data / "models");
  std::filesystem::create_symlink(model, data / "models" / "ggml-small.bin");
  std::filesystem::create_symlink(vad, data / "models" / "ggml-silero-v5.1.2.bin");
  const std::string threads = std::to_string(transcribe::thread_count());

  std::println("whole-recording pass vs whisper-cli: tiny q8_0, {} threads, beam 5, {} rounds; wait policy: {}",
               threads, rounds, policy != nullptr && *policy != '\0' ? policy : "the runtime's default");
  std::vector<std::string> our_environment = tool_environment;
  our_environment.push_back("DUVUZAV_DATA=" + data.string());
  for (const Sample& sample : samples) {
    if (!filter.empty() && sample.wav.find(filter) == std::string::npos) continue;
    const std::filesystem::path wav = dir / sample.wav;
    if (!std::filesystem::exists(wav)) {
      std::println("{}: missing (run scripts/dev setup)", sample.wav);
      continue;
    }
    const std::string reference = read_text(texts / sample.reference);
    const std::vector<std::string> plain = {cli.string(), "-m", model.string(), "-f", wav.string(), "-t", threads,
                                            "-bs", "5", "-l", sample.language, "-np"};
    const std::vector<std::string> our_command = {ours.string(), "--transcribe-full", wav.string(), "small",
                                                  sample.language};
    std::vector<std::string> with_vad = plain;
    with_vad.insert(with_vad.end(), {"--vad", "-vm", vad.string()});
    Side our_side{"duvuzav --transcribe-full"}, their_side{"whisper-cli"}, their_vad_side{"whisper-cli --vad"};
    for (int round = 0; round < rounds; ++round) {
      Measured run = run_measured(our_command, our_environment);
      our_side.add(run, timed_text(run.out), reference);
      run = run_measured(plain, tool_environment);
      their_side.add(run, timed_text(run.out), reference);
      run = run_measured(with_vad, tool_environment);
      their_vad_side.add(run, timed_text(run.out), reference);
    }
    std::println("\n{} ({}), median (min-max) of {} rounds", sample.wav, sample.language, rounds);
    std::println("  {:<26} {:>22} {:>22} {:>22} {:>22}", "", "wall s", "CPU s", "peak MiB", "WER %");
    for (const Side* side : {&our_side, &their_side, &their_vad_side}) {
      if (side->failed) {
        std::println("  {:<26} failed", side->name);
        continue;
      }
      std::println("  {:<26} {:>22} {:>22} {:>22} {:>22}", side->name, spread(side->wall), spread(side->cpu),
                   spread(side->peak, 1), spread(side->wer, 1));
    }
    for (const Side* theirs : {&their_side, &their_vad_side}) {
      if (our_side.failed || theirs->failed) continue;
      std::println("  ours / {:<19} {:>22} {:>22} {:>22}", theirs->name, spread(ratios(our_side.wall, theirs->wall)),
                   spread(ratios(our_side.cpu, theirs->cpu)), spread(ratios(our_side.peak, theirs->peak)));
    }
  }
  std::filesystem::remove_all(data);
  return 0;
}
