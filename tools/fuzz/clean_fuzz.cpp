// Hostile decoded text (any bytes, not only valid UTF-8) through the clean-up chain and the text
// likeness measures.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "speech/clean.h"
#include "speech/echo.h"

using namespace duvuzav::transcribe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string chained = dedupe_halves(collapse_long_repeats(collapse_repeats(text)));
  auto cleaned = clean(chained);
  (void)spelled_out_thai(text);
  // Each step only removes: nothing may grow beyond the decoded input (3 bytes per replaced byte).
  if (chained.size() > 3 * size) __builtin_trap();
  if (cleaned && cleaned->size() > chained.size() * 3) __builtin_trap();
  size_t half = size / 2;
  float share = echo_share(text.substr(0, half), text.substr(half));
  float similar = similarity(text.substr(0, half), text.substr(half));
  if (!(share >= 0 && share <= 1 && similar >= 0 && similar <= 1)) __builtin_trap();
  return 0;
}
