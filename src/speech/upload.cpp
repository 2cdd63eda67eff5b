/*
 * Turns an imported base64 clip into text. The text is decoded to bytes and the bytes to 16-bit
 * PCM floats, then the length is checked. A model is chosen by language, and one transcriber kept
 * in a process-wide slot decodes the clip. The slot is reused while model and language stay the
 * same, and rebuilt and warmed up when either changes. A mutex is held from choosing the
 * transcriber to the end of the decode, so clips are decoded one at a time; URL-safe base64
 * encoding and PCM byte output go the other way.
 */
#include "speech/upload.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/files.h"
#include "core/text.h"
#include "speech/model_catalog.h"
#include "speech/model_download.h"
#include "speech/transcriber.h"
#include "speech/wav.h"
#include "speech/whisper_context.h"
#include "store/audio_files.h"
#include "store/settings.h"

namespace duvuzav::upload {
namespace {

// The value of a base64 character; -1 for a character that is skipped, -2 for one that is refused.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  // '=' is skipped wherever it stands, so padding in the middle of the text does not end the
  // decode.
  if (c == '=' || c == '\r' || c == '\n' || c == ' ') return -1;
  return -2;
}

// The last `count` characters (Unicode scalar values) of the text.
std::string_view last_chars(std::string_view utf8, size_t count) {
  size_t position = utf8.size();
  // Stepping back one scalar at a time never splits a multi-byte character; a shorter text is
  // returned whole.
  for (size_t taken = 0; taken < count && position > 0; ++taken) text::previous(utf8, position);
  return utf8.substr(position);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : text) {
    int value = base64_value(c);
    if (value == -1) continue;
    if (value == -2) return fail("bad base64");
    // Only the low `pending` bits are ever needed, so older bits may shift out of the 32-bit
    // value. For example, "TWE=" gives 19, 22 and 4: 18 bits make "Ma", and the 2 left-over bits
    // are dropped.
    bits = (bits << 6) | uint32_t(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(char((bits >> pending) & 0xFF));
    }
  }
  return out;
}

std::string encode_base64_url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      out.push_back(alphabet[(bits >> pending) & 0x3F]);
    }
  }
  // The last partial group is padded with zero bits: "Ma" gives "TW", then 0001 shifted to 000100
  // gives "E", so the result is "TWE".
  if (pending > 0) out.push_back(alphabet[(bits << (6 - pending)) & 0x3F]);
  return out;
}

std::vector<float> pcm16_samples(std::string_view bytes) {
  std::vector<float> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    auto low = uint16_t(static_cast<unsigned char>(bytes[2 * i]));
    auto high = uint16_t(static_cast<unsigned char>(bytes[2 * i + 1]));
    // The two bytes are joined little-endian and read as signed: 00 80 gives -32768, which is
    // -1.0, and FF 7F gives 32767/32768.
    samples[i] = float(int16_t(uint16_t(low | (high << 8)))) / 32768.0f;
  }
  return samples;
}

std::string pcm16_bytes(std::span<const float> samples) {
  std::string out(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    auto value = uint16_t(transcribe::pcm16(samples[i]));
    out[2 * i] = char(value & 0xFF);
    out[2 * i + 1] = char(value >> 8);
  }
  return out;
}

std::string_view clip_language(std::string_view language) { return language == "en" ? "en" : "th"; }

std::string clip_prompt(std::string_view vocabulary, std::string_view recent_text) {
  std::string prompt(vocabulary);
  prompt += ' ';
  prompt += last_chars(recent_text, 200);
  // With an empty vocabulary the joining space is trimmed away.
  return std::string(text::trim(prompt));
}

std::string_view clip_model(std::string_view language) {
  if (language != "en") return model::THAI_MODEL;
  model::fetch_english_in_background();
  return model::english_ready() ? model::ENGLISH_MODEL : model::THAI_MODEL;
}

}  // namespace duvuzav::upload

namespace duvuzav::upload {
namespace {

// The transcriber of imported clips, kept loaded and warmed up between clips of one import.
struct Slot {
  std::string model_id;
  std::string language;
  transcribe::Transcriber transcriber;
};

std::mutex upload_lock;
std::optional<Slot> UPLOAD;

// The slot's transcriber for this model and language, rebuilt when either differs. A failed rebuild
// leaves the previous entry in place.
Result<transcribe::Transcriber*> transcriber_for(std::string_view model_id, std::string_view language,
                                                 const std::filesystem::path& model_path) {
  if (UPLOAD && UPLOAD->model_id == model_id && UPLOAD->language == language) return &UPLOAD->transcriber;
  transcribe::ModelHandle model = TRY(transcribe::load(model_path));
  auto created = transcribe::Transcriber::create(model, language, store::models_dir() / model::VAD_FILE);
  // A failed create returns before the slot is touched, so the previous transcriber stays.
  if (!created) return fail(std::move(created.error()).context("โหลดโมเดลถอดเสียงไม่ได้"));
  created->warmup();
  UPLOAD.reset();
  UPLOAD.emplace(Slot{std::string(model_id), std::string(language), std::move(*created)});
  return &UPLOAD->transcriber;
}

}  // namespace

Result<std::string> transcribe_pcm(std::string_view clip, std::string_view prompt, std::string_view language_text) {
  std::string_view language = clip_language(language_text);
  std::string bytes = TRY(decode_base64(clip));
  std::vector<float> samples = pcm16_samples(bytes);
  // The length is checked before the empty case; pcm16_samples has already dropped an odd last
  // byte.
  if (samples.size() > MAX_CLIP_SAMPLES) return fail("ไฟล์เสียงช่วงนี้ยาวเกิน 40 วินาที");
  if (samples.empty()) return std::string();

  store::Settings settings = store::get_settings();
  std::string_view model_id = clip_model(language);
  std::filesystem::path model_path = TRY(model::path(model_id));
  // The model file is checked before the lock is taken, so a missing model fails without waiting
  // for other clips.
  if (!files::exists(model_path)) return fail("ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน");

  // The lock covers the slot and the returned pointer, which a later rebuild would invalidate.
  std::lock_guard guard(upload_lock);
  transcribe::Transcriber* transcriber = TRY(transcriber_for(model_id, language, model_path));
  std::optional<std::string> text = TRY(transcriber->run(samples, clip_prompt(settings.vocabulary, prompt)));
  // A clip with no surviving speech gives an empty text, not an error.
  return text.value_or(std::string());
}

}  // namespace duvuzav::upload
