// Speed of the post-meeting refine beside whisper-cli: a two-track meeting made from the speech
// samples (10 minutes by default), refined by `duvuzav --refine` with the tiny model (installed under
// the Thai model's file name, as a recording would use it: no timestamps) and the Silero detector,
// language "auto"; then whisper-cli with the same model, threads, beam size (5), no timestamps, its
// own Silero step (--vad) and language detection, run on the two tracks one after the other. Each is
// timed from outside as processes (wall, CPU, peak memory); rounds alternate the two.
//
//   bench_refine [minutes, default 10] [rounds, default 1] [OpenMP wait policy for both]
// Without a policy both run with the OpenMP runtime's default (a spin before every wait).
// Fixtures come from `scripts/dev setup` (DUVUZAV_FIXTURES overrides their folder).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <print>
#include <string>
#include <vector>

#include "measure.h"
#include "speech/model_catalog.h"
#include "speech/wav.h"
#include "speech/whisper_context.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "store/settings.h"

using namespace duvuzav;
using namespace duvuzav::bench;

namespace {

constexpr size_t RATE = 16000;

std::vector<float> samples_of(const std::string& name) {
  auto audio = transcribe::read_wav(fixtures() / name);
  if (!audio || audio->rate != RATE) {
    std::println(stderr, "missing fixture {} (run scripts/dev setup)", name);
    std::exit(1);
  }
  return std::move(audio->samples);
}

// Pieces laid one after the other with a pause after each, repeated until the track is full.
std::vector<float> track(size_t length, const std::vector<const std::vector<float>*>& pieces, size_t offset,
                         size_t pause) {
  std::vector<float> out(length, 0.0f);
  size_t at = offset;
  for (size_t i = 0; at < length; ++i) {
    const std::vector<float>& piece = *pieces[i % pieces.size()];
    for (size_t j = 0; j < piece.size() && at + j < length; ++j) out[at + j] += piece[j];
    at += piece.size() + pause;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t minutes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  if (minutes == 0) minutes = 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const char* policy = argc > 3 ? argv[3] : nullptr;
  const std::vector<std::string> tool_environment = wait_policy_changes(policy);
  const size_t length = minutes * 60 * RATE;
  const std::filesystem::path cli = "/usr/bin/whisper-cli", ours = duvuzav_executable();
  for (const auto& needed : {cli, ours})
    if (!std::filesystem::exists(needed)) {
      std::println(stderr, "missing {} (run scripts/dev setup and build)", needed.string());
      return 1;
    }

  std::vector<float> english = samples_of("en-Wikipedia-Ignore_All_Rules.wav");
  std::vector<float> en_sentence = samples_of("en-sentence.wav");
  std::vector<float> th_sentence = samples_of("th-sentence.wav");

  // The others talk most of the time; the user answers in their pauses, and the microphone also
  // hears a faint, late copy of the speaker output.
  std::vector<float> others = track(length, {&english, &th_sentence, &th_sentence}, 0, 6 * RATE);
  std::vector<float> mic = track(length, {&th_sentence, &en_sentence}, 20 * RATE, 25 * RATE);
  for (size_t i = 1600; i < length; ++i) mic[i] += 0.05f * others[i - 1600];

  auto folder = std::filesystem::temp_directory_path() / std::format("duvuzav-bench-refine-{}", getpid());
  std::filesystem::remove_all(folder);
  if (!store::init_with_dir(folder)) return 1;
  std::filesystem::create_directories(folder / "audio");
  const std::filesystem::path model = fixtures() / "ggml-tiny-q8_0.bin", vad = fixtures() / model::VAD_FILE;
  std::filesystem::create_symlink(model, store::models_dir() / model::lookup(model::THAI_MODEL)->file);
  std::filesystem::create_symlink(vad, store::models_dir() / model::VAD_FILE);

  const std::string id = "desktop-bench";
  const std::filesystem::path others_wav = store::audio_path(id, "others", false),
                              mic_wav = store::audio_path(id, "mic", false);
  if (!transcribe::write_wav(others_wav, others) || !transcribe::write_wav(mic_wav, mic)) {
    std::println(stderr, "cannot write the tracks in {}", folder.string());
    return 1;
  }
  store::Settings settings;  // language "auto"
  if (!store::save_settings(settings)) return 1;
  const Json live = Json::array({Json{{"id", "0-1"}, {"speaker", "ผู้เข้าประชุม"}, {"text", "live line"}, {"t", 0}}});

  const std::string threads = std::to_string(transcribe::thread_count());
  auto cli_run = [&](const std::filesystem::path& wav) {
    return run_measured({cli.string(), "-m", model.string(), "-f", wav.string(), "-t", threads, "-bs", "5", "-l", "auto",
                         "-nt", "-np", "--vad", "-vm", vad.string()},
                        tool_environment);
  };
  const double duration = double(length) / RATE;
  std::println("refine vs whisper-cli --vad on both tracks: two tracks of {:.0f} s, tiny model, {} threads, beam 5, "
               "{} rounds; wait policy: {}",
               duration, threads, rounds, policy != nullptr && *policy != '\0' ? policy : "each program's default");
  const std::vector<std::string> refine_command = {ours.string(), "--refine", id};
  std::vector<std::string> refine_environment = tool_environment;
  refine_environment.push_back("DUVUZAV_DATA=" + folder.string());
  std::vector<double> our_wall, our_cpu, our_peak, their_wall, their_cpu, their_peak;
  for (int round = 0; round < rounds; ++round) {
    // Every round refines the same live meeting.
    if (!store::save_meeting(Json{{"id", id}, {"status", "ended"}, {"entries", live}})) return 1;
    Measured refined = run_measured(refine_command, refine_environment);
    auto meeting = store::get_meeting(id);
    size_t entries = meeting && *meeting ? (**meeting)["entries"].size() : 0;
    if (!refined.ok || refined.out.find("refined: true") == std::string::npos) {
      std::println(stderr, "refine failed: {}", refined.out);
      return 1;
    }
    Measured speaker = cli_run(others_wav), microphone = cli_run(mic_wav);
    if (!speaker.ok || !microphone.ok) {
      std::println(stderr, "whisper-cli failed");
      return 1;
    }
    our_wall.push_back(refined.wall);
    our_cpu.push_back(refined.cpu);
    our_peak.push_back(refined.peak_mb);
    their_wall.push_back(speaker.wall + microphone.wall);
    their_cpu.push_back(speaker.cpu + microphone.cpu);
    their_peak.push_back(std::max(speaker.peak_mb, microphone.peak_mb));
    std::println("  round {}: refine {:.1f} s wall, {:.1f} s CPU, {} entries; whisper-cli {:.1f} s wall, {:.1f} s CPU",
                 round + 1, refined.wall, refined.cpu, entries, their_wall.back(), their_cpu.back());
  }
  auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < a.size(); ++i) out.push_back(a[i] / b[i]);
    return out;
  };
  std::println("  {:<22} {:>22} {:>22} {:>22}", "", "wall s", "CPU s", "peak MiB");
  std::println("  {:<22} {:>22} {:>22} {:>22}", "duvuzav --refine", spread(our_wall, 1), spread(our_cpu, 1),
               spread(our_peak, 1));
  std::println("  {:<22} {:>22} {:>22} {:>22}", "whisper-cli --vad x2", spread(their_wall, 1), spread(their_cpu, 1),
               spread(their_peak, 1));
  std::println("  {:<22} {:>22} {:>22} {:>22}", "ours / theirs", spread(ratio(our_wall, their_wall)),
               spread(ratio(our_cpu, their_cpu)), spread(ratio(our_peak, their_peak)));
  std::println("  refine time / meeting duration: {:.3f}", median(our_wall) / duration);
  std::filesystem::remove_all(folder);
  return 0;
}
