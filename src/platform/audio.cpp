/*
 * Maps each sample format to the short name that diagnostics print, such as the error naming a
 * format the sound server lacks.
 */
#include "platform/audio.h"

namespace duvuzav::platform {

std::string_view debug_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::U16: return "U16";
    case SampleFormat::F32: return "F32";
    case SampleFormat::U8: return "U8";
    case SampleFormat::I24: return "I24";
    case SampleFormat::F64: return "F64";
  }
  // Every enumerator returns above, so this is reached only by a value cast outside the seven
  // formats.
  return "?";
}

}  // namespace duvuzav::platform
