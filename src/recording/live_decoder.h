// The Whisper transcriber behind the worker loop's decoder seam.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "recording/worker.h"
#include "speech/transcriber.h"

namespace duvuzav::session {

class TranscriberDecoder : public Decoder {
 public:
  explicit TranscriberDecoder(transcribe::Transcriber transcriber) : transcriber_(std::move(transcriber)) {}

  Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view prompt) override {
    return transcriber_.run(samples, prompt);
  }
  std::optional<float> english_share(std::span<const float> samples) override {
    return transcriber_.english_share(samples);
  }
  void set_language(std::string_view code) override { transcriber_.set_language(code); }

  transcribe::Transcriber& transcriber() { return transcriber_; }

 private:
  transcribe::Transcriber transcriber_;
};

// Loads the model file (or takes it from the model cache), builds a transcriber for the language
// with the voice-activity model, and warms it up.
Result<DecoderPtr> open_transcriber(const std::filesystem::path& model, std::string_view language,
                                    const std::filesystem::path& vad);

}  // namespace duvuzav::session
