/*
 * Finds how the speaker output echoes into the microphone, silences the microphone frames that
 * carry only that echo, compares texts by shared character pairs, and recognises short decaying
 * tones. gate_echo cuts both tracks into 320-sample frames, frame_levels turns them into RMS
 * levels, and echo_keep calls echo_lag to pick the lag whose log levels correlate best. echo_keep
 * then takes a median echo gain, flags the frames where the microphone is well above that expected
 * echo, and widens the flags; gate_echo zeroes every frame left unflagged. echo_share and
 * similarity build pair sets with pairs and count the overlap with shared.
 */
#include "speech/echo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "core/text.h"

namespace duvuzav::transcribe {
namespace {

// Lags 0..20 frames are tried, 20 ms each.
constexpr size_t MAX_LAG = 20;         // 400 ms
// A lag with fewer usable frames than this scores -1, so it can never win.
constexpr size_t MIN_LAG_FRAMES = 100;
constexpr float MIN_LAG_SCORE = 0.3f;
// Fewer gain samples than this give no median, and echo_keep answers none.
constexpr size_t MIN_GAINS = 50;
constexpr size_t FRAME = 320;          // 20 ms at 16 kHz

// Correlates speaker log level lo[i] with microphone log level lm[i + lag], using only frames
// where raw speaker level o is above 0.01 and raw microphone level m is above zero. It makes two
// passes, means first and then covariance and variances. It answers -1 for too few frames, a flat
// track or a non-finite result; n must not exceed any span's size.
float pearson(std::span<const float> lo, std::span<const float> lm, std::span<const float> o,
              std::span<const float> m, size_t n, size_t lag) {
  // Sums in double: an hour is 180000 frames, too many for single-precision running sums.
  size_t count = 0;
  double sum_x = 0, sum_y = 0;
  // Larger lags test fewer frames: with n = 100 and lag 20, at most 80 frames are tested, which is
  // already under MIN_LAG_FRAMES.
  for (size_t i = 0; i + lag < n; ++i) {
    if (o[i] > 0.01f && m[i + lag] > 0.0f) {
      ++count;
      sum_x += lo[i];
      sum_y += lm[i + lag];
    }
  }
  if (count < MIN_LAG_FRAMES) return -1.0f;
  double mean_x = sum_x / static_cast<double>(count), mean_y = sum_y / static_cast<double>(count);
  double cov = 0, var_x = 0, var_y = 0;
  for (size_t i = 0; i + lag < n; ++i) {
    if (o[i] > 0.01f && m[i + lag] > 0.0f) {
      double dx = lo[i] - mean_x, dy = lm[i + lag] - mean_y;
      cov += dx * dy;
      var_x += dx * dx;
      var_y += dy * dy;
    }
  }
  if (var_x == 0 || var_y == 0) return -1.0f;
  double score = cov / std::sqrt(var_x * var_y);
  return std::isfinite(score) ? static_cast<float>(score) : -1.0f;
}

std::vector<float> log_levels(std::span<const float> levels, size_t n) {
  std::vector<float> out(n);
  // The offset keeps log10 finite on silent frames, so a level of 0 becomes -5.
  for (size_t i = 0; i < n; ++i) out[i] = std::log10(levels[i] + 0.00001f);
  return out;
}

// Set of neighbouring character pairs of the text without its whitespace.
std::unordered_set<uint64_t> pairs(std::string_view text) {
  std::unordered_set<uint64_t> out;
  char32_t previous = 0;
  bool have_previous = false;
  for (size_t i = 0; i < text.size();) {
    char32_t c = text::next(text, i);
    if (text::is_whitespace(c)) continue;
    if (have_previous) out.insert((static_cast<uint64_t>(previous) << 32) | c);
    previous = c;
    have_previous = true;
  }
  return out;
}

size_t shared(const std::unordered_set<uint64_t>& a, const std::unordered_set<uint64_t>& b) {
  // Walks the smaller set and looks each pair up in the larger one.
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  size_t count = 0;
  for (uint64_t pair : small) count += large.contains(pair);
  return count;
}

}  // namespace

EchoLag echo_lag(std::span<const float> mic_levels, std::span<const float> speaker_levels) {
  const size_t n = std::min(mic_levels.size(), speaker_levels.size());
  auto lm = log_levels(mic_levels, n);
  auto lo = log_levels(speaker_levels, n);
  EchoLag best;
  // Lag 0 is always taken first, so best holds a valid lag even when every score is -1. A later
  // lag replaces it only on a strictly higher score, so ties keep the smaller lag.
  for (size_t lag = 0; lag <= MAX_LAG; ++lag) {
    float score = pearson(lo, lm, speaker_levels, mic_levels, n, lag);
    if (lag == 0 || score > best.score) best = {lag, score};
  }
  return best;
}

std::optional<std::vector<bool>> echo_keep(std::span<const float> mic_levels, std::span<const float> speaker_levels) {
  const size_t n = std::min(mic_levels.size(), speaker_levels.size());
  auto [lag, score] = echo_lag(mic_levels, speaker_levels);
  // A best score under 0.3, including the unusable -1, means no reliable echo relation.
  if (!(score >= MIN_LAG_SCORE)) return std::nullopt;
  const auto m = mic_levels.first(n);
  const auto o = speaker_levels.first(n);

  // The speaker level that could echo in frame i, widened by three frames each way.
  const auto signed_n = static_cast<std::ptrdiff_t>(n);
  const auto signed_lag = static_cast<std::ptrdiff_t>(lag);
  std::vector<float> envelope(n, 0.0f);
  // Signed indices let i - lag + 3 go negative: with lag 5 and i = 0, to is -2, the inner loop
  // never runs, and the envelope stays 0. With lag 5 and i = 10, it takes the maximum of speaker
  // frames 2..8.
  for (std::ptrdiff_t i = 0; i < signed_n; ++i) {
    std::ptrdiff_t from = std::max<std::ptrdiff_t>(i - signed_lag - 3, 0);
    std::ptrdiff_t to = std::min<std::ptrdiff_t>(i - signed_lag + 3, signed_n - 1);
    float level = 0.0f;
    for (std::ptrdiff_t j = from; j <= to; ++j) level = std::max(level, o[static_cast<size_t>(j)]);
    envelope[static_cast<size_t>(i)] = level;
  }

  // The median ratio of microphone to envelope, over frames where the speaker is clearly active,
  // is the typical echo gain. nth_element puts the upper middle value of an even count at middle.
  std::vector<float> gains;
  for (size_t i = 0; i < n; ++i)
    if (envelope[i] > 0.02f && m[i] > 0.0001f) gains.push_back(m[i] / envelope[i]);
  if (gains.size() < MIN_GAINS) return std::nullopt;
  auto middle = gains.begin() + static_cast<std::ptrdiff_t>(gains.size() / 2);
  std::nth_element(gains.begin(), middle, gains.end());
  const float gain = *middle;

  std::vector<bool> near(n);
  for (size_t i = 0; i < n; ++i) near[i] = m[i] > 4.0f * gain * envelope[i];

  std::vector<bool> raw(n);
  for (size_t i = 0; i < n; ++i) {
    // Where the speaker is nearly silent, there is no echo to remove.
    if (envelope[i] < 0.004f) {
      raw[i] = true;
      continue;
    }
    size_t votes = 0;
    // Votes come from up to seven frames, i-3..i+3, and at least four must be near. At the track
    // edges the window is shorter, but four votes are still needed.
    for (size_t j = i >= 3 ? i - 3 : 0; j <= std::min(i + 3, n - 1); ++j) votes += near[j];
    raw[i] = votes > 3;
  }

  std::vector<bool> keep(n);
  for (size_t i = 0; i < n; ++i) {
    bool any = false;
    // Widens raw by five frames (100 ms) each way: a frame is kept when any raw flag within that
    // reach is true.
    for (size_t j = i >= 5 ? i - 5 : 0; j <= std::min(i + 5, n - 1) && !any; ++j) any = raw[j];
    keep[i] = any;
  }
  return keep;
}

std::vector<float> frame_levels(std::span<const float> samples, size_t frame) {
  if (frame == 0) return {};
  // A trailing partial frame is dropped: 1000 samples with frame 320 give 3 levels.
  std::vector<float> levels(samples.size() / frame);
  for (size_t f = 0; f < levels.size(); ++f) {
    float sum = 0;
    for (float sample : samples.subspan(f * frame, frame)) sum += sample * sample;
    levels[f] = std::sqrt(sum / static_cast<float>(frame));
  }
  return levels;
}

float gate_echo(std::span<float> mic, std::span<const float> speaker) {
  // Only the whole frames of the shorter track are judged; microphone samples past them stay
  // untouched.
  const size_t frames = std::min(mic.size(), speaker.size()) / FRAME;
  if (frames == 0) return 0.0f;
  auto keep = echo_keep(frame_levels(mic.first(frames * FRAME), FRAME), frame_levels(speaker.first(frames * FRAME), FRAME));
  // Without a reliable echo relation, the microphone is left unchanged and the share is 0.
  if (!keep) return 0.0f;
  size_t silenced = 0;
  for (size_t f = 0; f < frames; ++f) {
    if ((*keep)[f]) continue;
    std::fill_n(mic.begin() + static_cast<std::ptrdiff_t>(f * FRAME), FRAME, 0.0f);
    ++silenced;
  }
  // For example, 30 silenced frames out of 100 give 0.3.
  return static_cast<float>(silenced) / static_cast<float>(frames);
}

float echo_share(std::string_view a, std::string_view b) {
  auto pa = pairs(a);
  // The share is measured against a's pairs only, so it is not symmetric. An a with fewer than two
  // non-space characters gives 0.
  if (pa.empty()) return 0.0f;
  return static_cast<float>(shared(pa, pairs(b))) / static_cast<float>(pa.size());
}

float similarity(std::string_view a, std::string_view b) {
  auto pa = pairs(a);
  auto pb = pairs(b);
  if (pa.empty() || pb.empty()) return 0.0f;
  // Dividing by the smaller count means a short text whose pairs all occur in a longer one scores
  // 1.
  return static_cast<float>(shared(pa, pb)) / static_cast<float>(std::min(pa.size(), pb.size()));
}

bool looks_like_chime(std::span<const float> samples) {
  constexpr size_t CHIME_FRAME = 800;  // 50 ms
  // Only tracks of 3200..48000 samples are judged. Each 800-sample frame gets a level in dB and a
  // count of sign changes.
  if (samples.size() < 3200 || samples.size() > 48000) return false;
  const size_t frames = samples.size() / CHIME_FRAME;
  std::vector<float> level(frames);
  std::vector<float> crossings(frames);
  for (size_t f = 0; f < frames; ++f) {
    auto frame = samples.subspan(f * CHIME_FRAME, CHIME_FRAME);
    float sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
      sum += frame[i] * frame[i];
      if (i > 0 && ((frame[i - 1] < 0.0f) != (frame[i] < 0.0f))) ++count;
    }
    level[f] = 20.0f * std::log10(std::sqrt(sum / static_cast<float>(CHIME_FRAME)) + 1e-9f);
    crossings[f] = static_cast<float>(count);
  }

  float peak = -std::numeric_limits<float>::infinity();
  for (float l : level) peak = std::max(peak, l);
  // A peak under -50 dB is too quiet to count as a chime; the negated test also rejects NaN.
  if (!(peak >= -50.0f)) return false;
  size_t onset = 0;
  while (onset < frames && !(level[onset] >= peak - 3.0f)) ++onset;
  size_t end = onset;
  while (end < frames && level[end] > peak - 35.0f) ++end;
  const size_t tail = end - onset;
  if (tail < 10) return false;

  size_t rises = 0, drops = 0;
  for (size_t f = onset + 1; f < end; ++f) {
    if (level[f] > level[f - 1] + 2.0f) ++rises;
    if (level[f] < level[f - 1] - 0.5f) ++drops;
  }
  // No step may rise by more than 2 dB, and at least 60% of the steps must drop by more than 0.5
  // dB. For a tail of 10 there are 9 steps, so 6 drops pass (60 is not under 54) and 5 fail.
  if (rises > 0 || drops * 10 < (tail - 1) * 6) return false;
  // tail ≥ 10 keeps onset + tail / 2 inside the tail.
  if (!(level[onset + tail / 2] <= level[onset] - 8.0f)) return false;

  double mean = 0;
  for (size_t f = onset; f < end; ++f) mean += crossings[f];
  mean /= static_cast<double>(tail);
  // A mean of zero means no sign changes in the tail; rejecting it also avoids dividing by zero
  // below.
  if (!(mean > 0)) return false;
  double variance = 0;
  for (size_t f = onset; f < end; ++f) variance += (crossings[f] - mean) * (crossings[f] - mean);
  variance /= static_cast<double>(tail);
  // The sign-change count, and so the pitch, must stay steady: its standard deviation must be
  // under 15% of its mean.
  return std::sqrt(variance) / mean < 0.15;
}

}  // namespace duvuzav::transcribe
