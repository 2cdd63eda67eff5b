// Clip transcription for imported audio: one clip of at most 40 s of 16-bit 16 kHz PCM, sent as
// base64, becomes text through a transcriber that stays loaded and warmed up between clips.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace duvuzav::upload {

// The most samples one clip may hold (40 s at 16 kHz).
inline constexpr size_t MAX_CLIP_SAMPLES = 640000;

// Tolerant base64: the standard and the URL-safe alphabets alike; "=", CR, LF and spaces are skipped
// wherever they stand; left-over bits at the end are dropped. Any other byte fails with "bad base64".
Result<std::string> decode_base64(std::string_view text);
// URL-safe base64 ("-" and "_") without "=" at the end.
std::string encode_base64_url(std::string_view bytes);

// Little-endian 16-bit samples as floats (value / 32768); an odd last byte is ignored.
std::vector<float> pcm16_samples(std::string_view bytes);
// Float samples as little-endian 16-bit PCM (clamped, times 32767, truncated toward zero).
std::string pcm16_bytes(std::span<const float> samples);

// The language of a call: "en" for exactly "en", "th" for everything else.
std::string_view clip_language(std::string_view language);
// The prompt of a clip: the vocabulary, a space and the last 200 characters of the caller's text,
// trimmed.
std::string clip_prompt(std::string_view vocabulary, std::string_view recent_text);
// The model for a clip in this language ("en" or "th"): English clips use the English model once it
// is there, and start its download in the background while it is not.
std::string_view clip_model(std::string_view language);

// One clip (base64 of 16-bit PCM at 16 kHz) to text, with the caller's recent transcript as the
// prompt; an empty text when the clip holds no sample or no speech. Calls from several threads are
// decoded one at a time.
Result<std::string> transcribe_pcm(std::string_view clip, std::string_view prompt, std::string_view language);

}  // namespace duvuzav::upload
