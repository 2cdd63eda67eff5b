/*
 * Reads a microphone track and an others track as 16 kHz samples and runs them through the speech
 * pipeline, printing to stdout. replay feeds both tracks, a block at a time, into the real
 * worker_loop from a feeder thread that raises stop after the last block, then prints the lines
 * the worker collected. simulate segments both tracks up front, sorts every utterance by start and
 * prints how each one is treated. replay_tool and live_tool check the command-line arguments, end
 * the process on a usage error and call these.
 */
#include "recording/replay.h"

#include <algorithm>
#include <cstdio>
#include <print>

#include "core/text.h"
#include "core/thread.h"
#include "core/tool.h"
#include "recording/worker_steps.h"
#include "speech/echo.h"
#include "speech/language.h"
#include "speech/model_catalog.h"
#include "speech/resample.h"
#include "speech/segmenter.h"
#include "speech/wav.h"
#include "store/audio_files.h"
#include "store/data_dir.h"
#include "store/settings.h"

namespace duvuzav::session {
namespace {

constexpr uint32_t RATE = 16000;
constexpr size_t BLOCK = 4000;  // a quarter of a second

Result<std::vector<float>> read_track(const std::filesystem::path& path) {
  auto wav = TRY(transcribe::read_wav(path));
  // An empty track skips the resampler as well as one already at RATE.
  if (wav.rate == RATE || wav.samples.empty()) return std::move(wav.samples);
  return transcribe::resample(wav.samples, wav.rate, RATE);
}

// Samples [from, from + count) of the track, zeros past its end.
std::vector<float> block_of(const std::vector<float>& track, size_t from, size_t count) {
  // Zero-filled first, so a block past the track's end stays silence: a 10000-sample track read
  // from 8000 for 4000 gets 2000 samples and 2000 zeros, and one read from 12000 gets only zeros.
  std::vector<float> out(count, 0.0f);
  if (from < track.size())
    std::copy_n(track.begin() + static_cast<std::ptrdiff_t>(from), std::min(count, track.size() - from), out.begin());
  return out;
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Result<void> replay(const std::filesystem::path& mic, const std::filesystem::path& others, const Seams& seams) {
  const std::vector<float> mic_samples = TRY(read_track(mic));
  const std::vector<float> others_samples = TRY(read_track(others));

  store::Settings settings = store::get_settings();
  // Any setting but "en" with the English model ready, "auto" included, uses the Thai model.
  const std::string_view model_id =
      settings.language == "en" && seams.english_ready() ? model::ENGLISH_MODEL : model::THAI_MODEL;
  const auto model_path = TRY(model::path(model_id));
  const std::filesystem::path vad = store::models_dir() / model::VAD_FILE;
  const std::string language = settings.language == "auto" ? "th" : settings.language;
  DecoderPtr decoder = TRY(seams.open_decoder(model_path, language, vad));
  const Json document = {{"entries", Json::array()}};
  // The "replay" meeting starts with an empty entries array before the worker adds lines to it.
  TRY(store::patch_meeting("replay", document, document));

  Tracks tracks{std::make_shared<audio::Source>(settings.meLabel),
                std::make_shared<audio::Source>(settings.othersLabel)};
  // Both sources are at RATE because read_track resampled the files.
  for (const auto& track : tracks) track->rate = RATE;
  std::atomic<bool> stop{false};
  auto entries = std::make_shared<Entries>();
  WorkerContext context{"replay", std::make_shared<StatusCell>(), {}, settings, vad, Live{}, document};
  context.status->value = {"", std::string(LISTENING)};

  // Twice real time: a quarter of a second of each file every 125 ms, then 3 s for the last words.
  std::thread feeder = spawn("replay-feeder", [&] {
    const size_t length = std::max(mic_samples.size(), others_samples.size());
    for (size_t at = 0; at < length; at += BLOCK) {
      // Each pass takes the same offset from both files, padding the shorter one with zeros, so
      // both buffers grow by BLOCK together.
      const std::vector<float>* files[] = {&mic_samples, &others_samples};
      for (size_t i = 0; i < 2; ++i) {
        auto block = block_of(*files[i], at, BLOCK);
        // The worker reads these buffers, so each append holds that track's lock.
        std::lock_guard guard(tracks[i]->lock);
        tracks[i]->buf.insert(tracks[i]->buf.end(), block.begin(), block.end());
      }
      seams.sleep(125);
    }
    seams.sleep(3000);
    stop = true;
  });
  worker_loop(context, tracks, std::move(decoder), entries, stop, std::nullopt, seams);
  feeder.join();

  std::string out = "---- final\n";
  // The lock stays held while the lines are formatted and printed.
  std::lock_guard guard(entries->lock);
  for (const auto& line : entries->list)
    out += std::format("[{:>6.1f}s] {}: {}\n", static_cast<float>(line.t) / 1000.0f, line.speaker, line.text);
  print(out);
  return {};
}

Result<void> replay(const std::filesystem::path& mic, const std::filesystem::path& others) {
  static const Seams seams = Seams::real();
  return replay(mic, others, seams);
}

Result<void> simulate(const std::filesystem::path& mic, const std::filesystem::path& others,
                      const std::filesystem::path& model, std::string_view language, const Seams& seams) {
  // If either file cannot be read, its error is returned before a decoder opens.
  const std::vector<float> files[] = {TRY(read_track(mic)), TRY(read_track(others))};
  const bool follow = language == "auto";
  const std::filesystem::path vad = model.parent_path() / model::VAD_FILE;
  // With "auto" the decoder starts in Thai; auto_lang may switch it later.
  DecoderPtr decoder = TRY(seams.open_decoder(model, follow ? "th" : language, vad));
  transcribe::AutoLang auto_lang;

  // Cut both files as the live loop would, a quarter of a second at a time, with at least a second
  // of silence after the longer one.
  std::vector<detail::Utterance> utterances;
  std::array<transcribe::Segmenter, 2> segmenters;
  std::array<Envelope, 2> envelopes;
  std::array<std::vector<float>, 2> buffers;
  const size_t length = std::max(files[0].size(), files[1].size());
  // Rounds up to whole blocks with 16000 zero samples added: a length of 8000 gives 27999 / 4000 =
  // 6 blocks, 24000 samples, one second of silence after the end.
  for (size_t block = 0; block < (length + 19999) / BLOCK; ++block) {
    for (size_t i = 0; i < 2; ++i) {
      auto samples = block_of(files[i], block * BLOCK, BLOCK);
      buffers[i].insert(buffers[i].end(), samples.begin(), samples.end());
      envelopes[i].take(buffers[i], RATE);
      for (auto& chunk : segmenters[i].take_chunks(buffers[i], RATE)) {
        uint64_t start = chunk.start;
        utterances.push_back({start, static_cast<int>(i), std::move(chunk)});
      }
      envelopes[i].taken = buffers[i].size();
    }
  }
  // At equal starts the others' track (1) sorts before the microphone (0), so its line is already
  // in printed when the microphone's echo check runs.
  std::stable_sort(utterances.begin(), utterances.end(), [](const auto& a, const auto& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.track > b.track;
  });

  struct Printed {
    uint64_t start, end;
    int track;
    std::string text;
  };
  std::vector<Printed> printed;
  for (auto& [start, track, chunk] : utterances) {
    // Track 0 gets the microphone's speaker label, track 1 the others'.
    const std::string_view speaker = track == 0 ? "ฉัน" : "อีกฝ่าย";
    const float s = static_cast<float>(start) / 1000.0f;
    // Only microphone utterances are checked against both envelopes; when mute_echo returns false
    // the utterance is reported as echo and never decoded.
    if (track == 0 && !mute_echo(chunk.samples, start, envelopes[0].levels, envelopes[1].levels)) {
      print(std::format("[{:>6.1f}s] {}: <echo only>\n", s, speaker));
      continue;
    }
    // The English share is measured only when following the language; a switch applies to this and
    // every later utterance.
    if (follow)
      if (auto share = decoder->english_share(chunk.samples)) {
        print(std::format("[{:>6.1f}s] (english {:.2f}) ", s, *share));
        if (auto switched = auto_lang.observe(*share)) {
          print(std::format("\n[{:>6.1f}s] ---- switched to {} ----\n", s, *switched));
          decoder->set_language(*switched);
        }
      }
    auto decoded = decoder->run(chunk.samples, "");
    // A decoder error ends the whole simulation.
    if (!decoded) return fail(std::move(decoded.error()));
    // An empty result means the decoder dropped the utterance.
    if (!*decoded) {
      print(std::format("[{:>6.1f}s] {}: <filtered>\n", s, speaker));
      continue;
    }
    const std::string& text = **decoded;
    const uint64_t end = detail::end_of(start, chunk.samples.size());
    bool echo = false;
    if (track == 0) {
      size_t looked = 0;
      // Scans at most the 30 latest printed lines, newest first, for an others line within a
      // second of overlap whose text matches above 0.6: microphone 5000–7000 ms and others
      // 7800–9000 ms pass, since 7800 <= 8000 and 10000 >= 5000.
      for (auto line = printed.rbegin(); line != printed.rend() && looked < 30 && !echo; ++line, ++looked)
        echo = line->track == 1 && line->start <= end + 1000 && line->end + 1000 >= start &&
               transcribe::echo_share(text, line->text) > 0.6f;
    }
    if (echo) {
      print(std::format("[{:>6.1f}s] {}: <echo text> {}\n", s, speaker, text));
      continue;
    }
    print(std::format("[{:>6.1f}s] {}: {}\n", s, speaker, text));
    // Only lines that were printed as text are kept for later echo checks.
    printed.push_back({start, end, track, text});
  }
  return {};
}

Result<void> simulate(const std::filesystem::path& mic, const std::filesystem::path& others,
                      const std::filesystem::path& model, std::string_view language) {
  static const Seams seams = Seams::real();
  return simulate(mic, others, model, language, seams);
}

}  // namespace duvuzav::session

namespace duvuzav {

void replay_tool(const std::vector<std::string>& args) {
  constexpr std::string_view USAGE = "usage: --replay <mic.wav> <others.wav>  (DUVUZAV_DATA = test data dir)";
  // args holds the program and the flag ahead of the two paths, so fewer than four is a usage
  // error.
  if (args.size() < 4) tool::fatal(USAGE);
  const auto data = tool::require_data_env(USAGE);
  tool::must(store::init_with_dir(data), "init store");
  tool::check(session::replay(args[2], args[3]));
}

void live_tool(const std::vector<std::string>& args) {
  if (args.size() < 4) tool::fatal("usage: --live <mic.wav> <others.wav> [model-id] [lang]");
  const auto data = tool::require_data_env();
  // Without a model id it uses the Thai model, and without a language "th".
  const std::string model_id = args.size() > 4 ? args[4] : std::string(model::THAI_MODEL);
  const std::string language = args.size() > 5 ? args[5] : "th";
  auto row = model::lookup(model_id);
  if (!row) tool::fatal(row.error().message());
  // The model file is taken from the data folder's models directory by catalog row, not from the
  // settings.
  tool::check(session::simulate(args[2], args[3], data / "models" / row->file, language));
}

}  // namespace duvuzav
