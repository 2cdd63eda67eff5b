/*
 * Opens the worker's decoder: loads the model, creates a transcriber for the language with the
 * voice-activity model, warms it up and wraps it as a Decoder.
 */
#include "recording/live_decoder.h"

namespace duvuzav::session {

Result<DecoderPtr> open_transcriber(const std::filesystem::path& model, std::string_view language,
                                    const std::filesystem::path& vad) {
  auto loaded = TRY(transcribe::load(model));
  auto transcriber = TRY(transcribe::Transcriber::create(std::move(loaded), language, vad));
  transcriber.warmup();
  return std::make_unique<TranscriberDecoder>(std::move(transcriber));
}

}  // namespace duvuzav::session
