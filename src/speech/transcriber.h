// The live decoder of one utterance: a private decoding state on a shared model, an optional Silero
// voice-activity detector, a language and a thread count; and the segment rules it shares with the
// whole-recording pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "speech/vad.h"
#include "speech/whisper_context.h"

namespace duvuzav::transcribe {

// Encoder positions and token budget for a decode of this many (padded) samples: shorter audio is
// encoded with fewer positions, and decoding stops after 15 tokens per second plus 24.
struct DecodeBudget {
  int audio_ctx = 0;
  int max_tokens = 0;
  bool operator==(const DecodeBudget&) const = default;
};
DecodeBudget decode_budget(size_t samples);
// The token budget alone: trunc(samples / 16000 × 15) + 24.
int token_budget(size_t samples);

// One segment as the library decoded it.
struct DecodedSegment {
  std::optional<std::string> text;  // none when the library gives no text
  float no_speech = 0;
  float confidence = 0;
  int64_t t0 = 0;  // hundredths of a second from the start of the decoded buffer
  int64_t t1 = 0;
};

// The segments of the state's last decode. With `debug`, each is printed ("[seg] ...") first.
std::vector<DecodedSegment> decoded_segments(const DecodingState& state, bool debug);

// Mean probability of the segment's ordinary tokens (timestamps and control tokens left out); 0 when
// there are none.
float segment_confidence(const DecodingState& state, int segment, int tokens);
// Whether a token text is a timestamp or control token ("[_..." or "<|...").
bool is_control_token(std::string_view token);

// Text the model produces on audio it cannot place: the replacement character, or for Thai and
// English a script that is neither (Cyrillic, Arabic, Hangul, kana, CJK).
bool looks_like_garbage(std::string_view text, std::string_view language);

// The filters of a live decode: confident segments with speech and clean script, without
// near-duplicates, joined and cleaned. None when nothing is left.
std::optional<std::string> utterance_text(std::span<const DecodedSegment> segments, std::string_view language);

// The clean-up chain for a decoded text: repeats, long repeats, doubled halves, then `clean`.
std::optional<std::string> clean_up(std::string_view text);

// The speech of the samples in the given ranges, joined by 0.2 s of silence; none unless the speech
// adds up to at least 0.5 s (8000 samples).
std::optional<std::vector<float>> join_speech(std::span<const float> samples,
                                              std::span<const std::pair<size_t, size_t>> ranges);

struct Transcriber {
  bool has_vad = false;
  VadContext vad;
  std::string language;
  DecodingState state;
  int threads = 4;

  // A transcriber on the model. A VAD file that does not exist means no VAD; one that the library
  // cannot load is reported on stderr and also means no VAD.
  static Result<Transcriber> create(ModelHandle model, std::string_view language,
                                    const std::optional<std::filesystem::path>& vad_path);

  // Decodes 1.1 s of silence once, so that the first real utterance does not pay the start-up cost.
  void warmup();
  void set_language(std::string_view code);
  // The speech parts of 16 kHz samples (all of them without VAD); none when there is too little.
  std::optional<std::vector<float>> speech_only(std::span<const float> samples);
  // The clean text of one utterance; none for a chime, no speech, or nothing that survives the
  // filters. The prompt is passed as it is when it holds more than white space.
  Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view prompt);
  // The English share of the utterance's speech (none for chimes and when there is no speech).
  std::optional<float> english_share(std::span<const float> samples);
};

}  // namespace duvuzav::transcribe
