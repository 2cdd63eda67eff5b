// The requests of the companion browser extension, one at a time: ping, save, summarize, heartbeat
// and transcribe. Each answers a reply object or an error; the host loop frames both.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "speech/language.h"
#include "speech/transcriber.h"

namespace duvuzav::native {

// The state of one host process, kept from request to request.
struct HostState {
  // The live transcriber, built by the first live chunk that finds a model and kept until the host
  // ends (a change of the settings or of the model files does not rebuild it).
  std::optional<transcribe::Transcriber> transcriber;
  // The last 80 characters of the latest non-empty live transcription.
  std::string prompt_tail;
  // Follows Thai and English when the language setting is "auto"; starts with Thai.
  transcribe::AutoLang language;
};

// Answers one request (any JSON value); changes the state in place. Errors of the services used are
// returned unchanged.
Result<Json> handle(HostState& state, const Json& request);

// The largest live chunk: 40 s at 16 kHz.
inline constexpr size_t MAX_CHUNK_SAMPLES = 640'000;
// How many characters of the latest live text prompt the next chunk.
inline constexpr size_t PROMPT_TAIL_CHARS = 80;

// The samples of a live chunk: each pair of bytes a signed 16-bit little-endian value over 32768 (a
// last odd byte is ignored); "audio chunk too long" above MAX_CHUNK_SAMPLES.
Result<std::vector<float>> chunk_samples(std::string_view bytes);
// The prompt of a live chunk: the vocabulary, a space and the tail, white space trimmed at both ends.
std::string live_prompt(std::string_view vocabulary, std::string_view tail);
// The last PROMPT_TAIL_CHARS characters (Unicode scalar values) of a text.
std::string prompt_tail(std::string_view text);

// Texts of the replies.
inline constexpr std::string_view SIGNED_OUT = "แอป desktop ยังไม่ได้เข้าสู่ระบบ Duvuzav — เข้าสู่ระบบได้ที่หน้าตั้งค่าของแอป";
inline constexpr std::string_view NO_ENGINE = "แอป desktop ตั้งให้สรุปด้วย API และไม่พบ Claude Code / Codex ในเครื่อง";
inline constexpr std::string_view NO_SPEECH_MODEL = "แอป desktop ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง";
inline constexpr std::string_view CLAUDE_LABEL = "Claude Code (ในเครื่อง)";
inline constexpr std::string_view CODEX_LABEL = "Codex (ในเครื่อง)";

}  // namespace duvuzav::native
