// Hostile WAV bytes: the reader answers samples or an error, never reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "speech/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto audio = duvuzav::transcribe::parse_wav(bytes);
  if (audio) {
    // Samples never outnumber the bytes they came from, and the rate is usable.
    if (audio->samples.size() > size / 2 || audio->rate == 0) __builtin_trap();
  }
  return 0;
}
