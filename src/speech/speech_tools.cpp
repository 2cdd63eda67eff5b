// The speech pipeline on WAV files: the live path, the whole-recording pass, and the Thai batch.
#include "speech/speech_tools.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <print>
#include <unistd.h>
#include <whisper.h>

#include "core/files.h"
#include "core/text.h"
#include "speech/full_pass.h"
#include "speech/resample.h"
#include "speech/segmenter.h"
#include "speech/transcriber.h"
#include "speech/wav.h"
#include "speech/whisper_context.h"

namespace duvuzav::transcribe {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The whole pass is never stopped by the tools.
bool go_on(float) { return true; }

// The file's samples at 16 kHz.
Result<std::vector<float>> read_16k(const std::filesystem::path& wav) {
  WavAudio audio = TRY(read_wav(wav));
  // Empty audio and audio already at WAV_RATE are returned as read; anything else is box-averaged
  // to WAV_RATE.
  if (audio.samples.empty() || audio.rate == WAV_RATE) return std::move(audio.samples);
  return resample(audio.samples, audio.rate, WAV_RATE);
}

// An output file opened for appending; each write goes straight to the file.
struct AppendFile {
  int fd = -1;
  ~AppendFile() {
    if (fd >= 0) ::close(fd);
  }
  Result<void> write(std::string_view bytes) {
    // write may take only part of the bytes, so the loop retries with the remainder; an
    // interrupted call is repeated and any other error is returned with its errno.
    while (!bytes.empty()) {
      ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail_errno(errno);
      }
      bytes.remove_prefix(size_t(written));
    }
    return {};
  }
};

Result<void> open_append(const std::filesystem::path& path, AppendFile& file) {
  // O_APPEND puts every write at the current end of the file; a missing file is created with mode
  // 0644, and O_CLOEXEC keeps the descriptor out of child processes.
  file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file.fd < 0) return fail_errno(errno);
  return {};
}

}  // namespace

Result<void> transcribe_file(const std::filesystem::path& wav, const std::filesystem::path& model_path,
                             std::string_view language) {
  WavAudio audio = TRY(read_wav(wav));
  const uint32_t rate = audio.rate;
  // Fed in quarter seconds: a rate under 4 Hz would give empty blocks.
  if (rate < 4) return fail(std::format("a sample rate of {} Hz is too low to replay", rate));
  std::println("audio: {:.1f}s @ {} Hz · model: {}", float(audio.samples.size()) / float(rate), rate,
               model_path.string());
  init_library();
  std::println("{}", whisper_print_system_info());
  std::fflush(stdout);
  // A second of silence at the end closes an utterance that runs to the end of the file.
  audio.samples.insert(audio.samples.end(), rate, 0.0f);

  auto load_start = Clock::now();
  ModelHandle model = TRY(load(model_path));
  std::println("model loaded in {:.1f}s", seconds_since(load_start));
  std::filesystem::path vad = vad_beside(model_path);
  std::println("vad: {}", files::exists(vad) ? "on" : "off (model missing)");
  Transcriber transcriber = TRY(Transcriber::create(model, language, vad));
  auto warmup_start = Clock::now();
  transcriber.warmup();
  std::println("warmup {:.2f}s", seconds_since(warmup_start));
  std::fflush(stdout);

  Segmenter segmenter;
  std::vector<float> pending;
  auto start = Clock::now();
  // Quarter-second blocks as live capture would deliver them, e.g. 12000 samples at 48 kHz; the
  // final block may be shorter.
  const size_t block = rate / 4;
  for (size_t first = 0; first < audio.samples.size(); first += block) {
    size_t end = std::min(first + block, audio.samples.size());
    pending.insert(pending.end(), audio.samples.begin() + ptrdiff_t(first), audio.samples.begin() + ptrdiff_t(end));
    // pending is the segmenter's buffer: it appends here and the segmenter removes samples from
    // the front, so its size stays bounded by the open utterance.
    for (const Chunk& chunk : segmenter.take_chunks(pending, rate)) {
      auto decode_start = Clock::now();
      // Chunks come out at 16 kHz, so size / 16000 is their length in seconds; an empty result
      // from the transcriber prints as "<filtered>".
      std::optional<std::string> text = TRY(transcriber.run(chunk.samples, ""));
      std::println("[{:>6.1f}s] ({:.1f}s audio, {:.2f}s to transcribe) {}", double(chunk.start) / 1000.0,
                   float(chunk.samples.size()) / 16000.0f, seconds_since(decode_start), text.value_or("<filtered>"));
      std::fflush(stdout);
    }
  }
  std::println("total transcribe time {:.1f}s", seconds_since(start));
  std::fflush(stdout);
  return {};
}

Result<void> transcribe_file_full(const std::filesystem::path& wav, const std::filesystem::path& model_path,
                                  std::string_view language) {
  std::vector<float> samples = TRY(read_16k(wav));
  // The voice-activity step runs while the model loads.
  auto windows = find_windows(samples, vad_beside(model_path));
  ModelHandle model = TRY(load(model_path));
  auto start = Clock::now();
  std::vector<Line> lines =
      TRY(transcribe_recording(model, samples, std::move(windows), language, "", go_on, thread_count()));
  for (const Line& line : lines) std::println("[{:>6.1f}s] {}", double(line.start) / 1000.0, line.text);
  std::println("{} lines from {:.0f}s of audio in {:.1f}s", lines.size(), float(samples.size()) / 16000.0f,
               seconds_since(start));
  std::fflush(stdout);
  return {};
}

Result<void> bench(const std::filesystem::path& model_path, const std::filesystem::path& list,
                   const std::filesystem::path& out) {
  // A missing or unreadable output file counts as no clips done.
  auto done = bench_done(files::read(out).value_or(""));
  ModelHandle model = TRY(load(model_path));
  AppendFile output;
  // The output is opened before the list is read, so an unwritable output fails before any clip is
  // transcribed.
  TRY(with_context(open_append(out, output), std::format("open {}", out.string())));
  auto start = Clock::now();
  size_t clips = 0;
  double audio_seconds = 0;
  std::string list_text = TRY(with_context(files::read(list), std::format("read {}", list.string())));
  // The list is checked as UTF-8 as a whole before any line is split into clips.
  if (!text::is_valid(list_text)) return fail(std::format("read {}: the list is not valid UTF-8", list.string()));

  const std::filesystem::path vad = vad_beside(model_path);
  for (const BenchClip& clip : bench_clips(list_text)) {
    // Clips whose id the output already holds are skipped; this is what lets an interrupted run
    // resume.
    if (done.contains(clip.id)) continue;
    std::vector<float> samples = TRY(with_context(read_16k(clip.wav), std::format("clip {}", clip.id)));
    audio_seconds += double(samples.size()) / 16000.0;
    std::vector<Line> lines = TRY(transcribe_recording(model, samples, "th", vad, clip.vocabulary, go_on));
    // Each clip's line is written as soon as it is transcribed, so an interruption loses at most
    // the clip under way.
    TRY(with_context(output.write(bench_line(clip.id, lines)), std::format("write {}", out.string())));
    ++clips;
  }
  // The counts cover only clips transcribed in this run, not those skipped as done.
  std::println("{} clips, {:.0f}s of audio in {:.0f}s", clips, audio_seconds, seconds_since(start));
  std::fflush(stdout);
  return {};
}

}  // namespace duvuzav::transcribe
