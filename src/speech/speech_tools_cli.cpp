// The speech flags of the developer command line: argument rules, model ids, the tools' own lines.
#include <chrono>
#include <cstdio>
#include <print>

#include "core/tool.h"
#include "speech/model_catalog.h"
#include "speech/refine.h"
#include "speech/resample.h"
#include "speech/speech_tools.h"
#include "speech/transcriber.h"
#include "speech/upload.h"
#include "speech/wav.h"
#include "speech/whisper_context.h"
#include "store/data_dir.h"

namespace duvuzav {
namespace {

using Clock = std::chrono::steady_clock;

// The tool's own argument `index` (0 is the first after the flag), or the fallback.
std::string argument(const std::vector<std::string>& args, size_t index, std::string_view fallback) {
  // args[0] is the program and args[1] the flag, so tool argument i sits at args[i + 2]: index 1
  // with four arguments gives args[3].
  return args.size() > index + 2 ? args[index + 2] : std::string(fallback);
}

// The file of a catalog model in the models folder of DUVUZAV_DATA; an unknown id is fatal.
std::filesystem::path model_file(const std::filesystem::path& data, std::string_view id) {
  auto row = model::lookup(id);
  if (!row) tool::fatal(row.error().full());
  return data / "models" / row->file;
}

std::vector<float> read_16k(const std::string& path) {
  transcribe::WavAudio audio = tool::must(transcribe::read_wav(path), "read wav");
  // resample copies when the rates are equal, so the result is always at WAV_RATE; a rate of 0
  // gives no samples.
  return transcribe::resample(audio.samples, audio.rate, transcribe::WAV_RATE);
}

void transcription_tool(const std::vector<std::string>& args, std::string_view usage, std::string_view default_model,
                        Result<void> (*run)(const std::filesystem::path&, const std::filesystem::path&,
                                            std::string_view)) {
  if (args.size() < 3) tool::fatal(usage);
  std::filesystem::path data = tool::require_data_env();
  // The model is the optional tool argument 1 and the language argument 2 (default "th"), with the
  // WAV file at args[2].
  std::filesystem::path model = model_file(data, argument(args, 1, default_model));
  tool::check(run(args[2], model, argument(args, 2, "th")));
}

}  // namespace

void transcribe_tool(const std::vector<std::string>& args) {
  transcription_tool(args, "usage: --transcribe <file.wav> [model-id] [lang]", model::ENGLISH_MODEL,
                     transcribe::transcribe_file);
}

void transcribe_full_tool(const std::vector<std::string>& args) {
  transcription_tool(args, "usage: --transcribe-full <file.wav> [model-id] [lang]", "thonburian-q5_0",
                     transcribe::transcribe_file_full);
}

void bench_tool(const std::vector<std::string>& args) {
  constexpr std::string_view usage = "usage: --bench <model.bin> <list.tsv> <out.tsv>";
  // The loop ends fatally unless all five arguments are present: program, flag, model, list and
  // output.
  for (size_t needed = 3; needed <= 5; ++needed)
    if (args.size() < needed) tool::fatal(usage);
  // Unlike the other tools this takes a model file path, not a catalog id, and needs no data
  // directory.
  tool::check(transcribe::bench(args[2], args[3], args[4]));
}

void lang_tool(const std::vector<std::string>& args) {
  std::filesystem::path data = tool::require_data_env();
  if (args.size() < 3) tool::fatal("usage: --lang <model-id> <wav>...");
  std::filesystem::path model_path = model_file(data, args[2]);
  transcribe::ModelHandle model = tool::must(transcribe::load(model_path), "load model");
  transcribe::Transcriber transcriber =
      tool::must(transcribe::Transcriber::create(model, "th", data / "models" / model::VAD_FILE), "state");
  transcriber.warmup();
  for (size_t i = 3; i < args.size(); ++i) {
    std::vector<float> samples = read_16k(args[i]);
    auto start = Clock::now();
    // The share is optional, printed as "Some(...)" or "None", with the time of the estimate alone
    // in milliseconds.
    std::optional<float> share = transcriber.english_share(samples);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::println("{}\t{}\t{} ms", args[i], transcribe::debug_optional(share), took);
    std::fflush(stdout);
  }
}

void upload_tool(const std::vector<std::string>& args) {
  constexpr std::string_view usage = "usage: --upload <file.wav> <th|en>  (DUVUZAV_DATA = data dir with the models)";
  if (args.size() < 3) tool::fatal(usage);
  std::filesystem::path data = tool::require_data_env(usage);
  std::string language = argument(args, 1, "th");
  tool::must(store::init_with_dir(data), "init store");
  std::vector<float> samples = read_16k(args[2]);

  // 480000 samples is 30 s at 16 kHz, the rate read_16k produces.
  constexpr size_t piece = 480000;  // 30 s
  std::string accumulated;
  for (size_t first = 0, index = 0; first < samples.size(); first += piece, ++index) {
    // The last piece holds what remains, so it may be shorter than 30 s.
    std::span<const float> part = std::span<const float>(samples).subspan(first, std::min(piece, samples.size() - first));
    std::string clip = upload::encode_base64_url(upload::pcm16_bytes(part));
    auto start = Clock::now();
    // The text of earlier pieces goes along as context, each separated by a space; a failed piece
    // adds its error line to it.
    auto text = upload::transcribe_pcm(clip, accumulated, language);
    std::string shown = text ? *text : "ERROR " + text.error().message();
    // Pieces start at multiples of 30 s, so index · 30 is the piece's start in seconds.
    std::println("[{:>3}s] ({:.1f}s) {}", index * 30, std::chrono::duration<double>(Clock::now() - start).count(),
                 shown);
    std::fflush(stdout);
    accumulated += ' ';
    accumulated += shown;
  }
}

void refine_tool(const std::vector<std::string>& args) {
  if (args.size() < 3) tool::fatal("usage: --refine <meeting-id>");
  std::filesystem::path data = tool::require_data_env();
  tool::must(store::init_with_dir(data), "init store");
  auto start = Clock::now();
  // No language is given and progress reports are ignored; the returned flag tells whether the
  // meeting's transcript was replaced.
  bool replaced = tool::check(refine::refine(args[2], "", [](float) {}));
  std::println("refined: {} in {:.1f}s", replaced, std::chrono::duration<double>(Clock::now() - start).count());
  std::fflush(stdout);
}

}  // namespace duvuzav
