// Developer tools of speech recognition: the live path and the whole-recording pass run on WAV files,
// a resumable Thai batch, the English share of files, clip transcription of a file in 30 s pieces,
// and the refine of a stored meeting. All output goes to stdout.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "speech/chunk.h"

namespace duvuzav::transcribe {

// Replays the file through the utterance segmenter and the chunk transcriber as if it arrived live,
// printing each utterance with its timing.
Result<void> transcribe_file(const std::filesystem::path& wav, const std::filesystem::path& model,
                             std::string_view language);
// Runs the whole-recording pass over the file and prints its lines.
Result<void> transcribe_file_full(const std::filesystem::path& wav, const std::filesystem::path& model,
                                  std::string_view language);
// Transcribes the clips of a tab-separated list in Thai and appends "<id>\t<text>" per clip to the
// output file; clips already in the output file are skipped, so an interrupted run resumes.
Result<void> bench(const std::filesystem::path& model, const std::filesystem::path& list,
                   const std::filesystem::path& out);

// --- the pieces, for tests ---

// The voice-activity model looked for beside a Whisper model file.
std::filesystem::path vad_beside(const std::filesystem::path& model);

struct BenchClip {
  std::string id;
  std::string wav;
  std::string vocabulary;
};
// The clips of a list: "<id>\t<wav>[\t<vocabulary>[\t...]]" per line; lines without a tab are skipped.
std::vector<BenchClip> bench_clips(std::string_view list);
// The ids an output file holds already (the text before the first tab of each line).
std::set<std::string, std::less<>> bench_done(std::string_view out);
// "<id>\t<lines joined by spaces>\n", tabs and line feeds in the text turned into spaces.
std::string bench_line(std::string_view id, std::span<const Line> lines);

// A float as a debug print shows it: the shortest text that reads back the same, with ".0" on whole
// numbers and an exponent below 1e-4 or from 1e16 ("0.5", "1.0", "3.2e-5").
std::string debug_float(float value);
// "Some(<value>)" or "None".
std::string debug_optional(std::optional<float> value);

}  // namespace duvuzav::transcribe

namespace duvuzav {

// The flags. Each takes the whole argument list (the program, the flag, then the tool's own
// arguments). A usage error ends the process as a fatal failure (crash record, exit code 101); a
// failing operation prints "error: <chain>" on stderr and ends it with exit code 1.

// --transcribe <file.wav> [model-id] [lang]
void transcribe_tool(const std::vector<std::string>& args);
// --transcribe-full <file.wav> [model-id] [lang]
void transcribe_full_tool(const std::vector<std::string>& args);
// --bench <model.bin> <list.tsv> <out.tsv>
void bench_tool(const std::vector<std::string>& args);
// --lang <model-id> <wav>...: the English share of each file.
void lang_tool(const std::vector<std::string>& args);
// --upload <file.wav> [th|en]: the file through clip transcription in 30 s pieces.
void upload_tool(const std::vector<std::string>& args);
// --refine <meeting-id>
void refine_tool(const std::vector<std::string>& args);

}  // namespace duvuzav
