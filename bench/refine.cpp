// Speed of the post-meeting refine: a two-track 10-minute meeting made from the speech samples, refined
// with the tiny model (installed under the Thai model's file name, as a recording would use it) and
// the Silero detector, language "auto". Prints the wall time and time / meeting duration.
//
//   bench_refine [minutes, default 10]
// Fixtures come from `scripts/dev setup` (DUVUZAV_FIXTURES overrides their folder).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <print>
#include <string>
#include <vector>

#include "speech/model_catalog.h"
#include "speech/refine.h"
#include "speech/wav.h"
#include "speech/whisper_context.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/meetings.h"
#include "store/settings.h"

using namespace duvuzav;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t RATE = 16000;

std::filesystem::path fixtures() {
  const char* dir = std::getenv("DUVUZAV_FIXTURES");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : "/var/cache/duvuzav/fixtures";
}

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
  const size_t length = minutes * 60 * RATE;

  std::vector<float> english = samples_of("en-Wikipedia-Ignore_All_Rules.wav");
  std::vector<float> en_sentence = samples_of("en-sentence.wav");
  std::vector<float> th_sentence = samples_of("th-sentence.wav");

  // The others talk most of the time; the user answers in their pauses, and the microphone also
  // hears a faint, late copy of the speaker output.
  std::vector<float> others = track(length, {&english, &th_sentence, &th_sentence}, 0, 6 * RATE);
  std::vector<float> mic = track(length, {&th_sentence, &en_sentence}, 20 * RATE, 25 * RATE);
  for (size_t i = 1600; i < length; ++i) mic[i] += 0.05f * others[i - 1600];

  auto folder = std::filesystem::temp_directory_path() / "duvuzav-bench-refine";
  std::filesystem::remove_all(folder);
  if (!store::init_with_dir(folder)) return 1;
  std::filesystem::create_directories(folder / "audio");
  std::filesystem::create_symlink(fixtures() / "ggml-tiny-q8_0.bin",
                                  store::models_dir() / model::lookup(model::THAI_MODEL)->file);
  std::filesystem::create_symlink(fixtures() / model::VAD_FILE, store::models_dir() / model::VAD_FILE);

  const std::string id = "desktop-bench";
  if (!transcribe::write_wav(store::audio_path(id, "others", false), others) ||
      !transcribe::write_wav(store::audio_path(id, "mic", false), mic)) {
    std::println(stderr, "cannot write the tracks in {}", folder.string());
    return 1;
  }
  Json live = Json::array({Json{{"id", "0-1"}, {"speaker", "ผู้เข้าประชุม"}, {"text", "live line"}, {"t", 0}}});
  if (!store::save_meeting(Json{{"id", id}, {"status", "ended"}, {"entries", live}})) return 1;
  store::Settings settings;  // language "auto"
  if (!store::save_settings(settings)) return 1;

  auto start = Clock::now();
  float reached = 0;
  auto replaced = refine::refine(id, [&](float fraction) {
    if (fraction >= reached + 0.05f || fraction >= 1.0f)
      std::println(stderr, "{:5.1f}% after {:.1f} s", fraction * 100,
                   std::chrono::duration<double>(Clock::now() - start).count());
    if (fraction >= reached + 0.05f) reached = fraction;
  });
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!replaced) {
    std::println(stderr, "refine failed after {:.1f} s at {:.1f}%: {}", seconds, reached * 100, replaced.error().full());
    return 1;
  }
  auto meeting = store::get_meeting(id);
  size_t entries = meeting && *meeting ? (**meeting)["entries"].size() : 0;
  double duration = double(length) / RATE;
  std::println("refine, two tracks of {:.0f} s, tiny model, {} decoder threads: {:.1f} s, replaced {}, {} entries",
               duration, transcribe::thread_count(), seconds, *replaced, entries);
  std::println("time / meeting duration: {:.3f}   time / audio of both tracks: {:.3f}", seconds / duration,
               seconds / (2 * duration));
  std::filesystem::remove_all(folder);
  return 0;
}
