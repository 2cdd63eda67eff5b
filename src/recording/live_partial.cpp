// Partial lines: the text of the utterance still in progress, decoded on ticks that have nothing else
// to do, at most one per tick, at a rate that follows the decode time.
#include <algorithm>

#include "core/windows.h"
#include "recording/worker_steps.h"
#include "speech/resample.h"

namespace duvuzav::session::detail {
namespace {

constexpr float MIN_NEW_SECONDS = 0.35f;
constexpr uint64_t MIN_INTERVAL_MS = 450;
constexpr uint64_t MAX_INTERVAL_MS = 900;

}  // namespace

std::optional<Worker::Candidate> Worker::partial_candidate(int track, uint64_t now) {
  const size_t index = static_cast<size_t>(track);
  audio::Source& source = *tracks_[index];
  const transcribe::Segmenter& segmenter = segmenters_[index];
  const uint32_t rate = source.rate.load();

  std::lock_guard guard(source.lock);
  if (!segmenter.speech_start) return std::nullopt;
  const uint64_t g = std::max<uint32_t>(rate, 8000);
  const uint64_t end = source.buf.size();
  const uint64_t speech = *segmenter.speech_start;
  if (end < speech + g) return std::nullopt;  // less than a second of speech so far
  const uint64_t from = speech < g / 4 ? 0 : speech - g / 4;  // from 250 ms before the speech
  const uint64_t covered = end - from;

  const uint64_t fresh = covered > partial_length_[index] ? covered - partial_length_[index] : 0;
  if (static_cast<float>(fresh) / static_cast<float>(std::max<uint32_t>(rate, 1)) < MIN_NEW_SECONDS)
    return std::nullopt;
  if (now - std::min(now, partial_time_[index]) < partial_interval_) return std::nullopt;

  std::span<const float> range(source.buf.data() + from, end - from);
  Candidate candidate;
  candidate.track = track;
  candidate.covered = covered;
  candidate.t = (segmenter.consumed + from) * 1000 / g;
  if (rate == 16000 || range.empty())
    candidate.samples.assign(range.begin(), range.end());
  else
    candidate.samples = transcribe::resample(range, static_cast<uint32_t>(g), 16000);
  return candidate;
}

void Worker::partial_step() {
  const uint64_t now = seams_.monotonic_ms();
  std::optional<Candidate> best;
  // The microphone only while the other side is not speaking; at equal length the speaker wins.
  if (!segmenters_[1].speech_start) best = partial_candidate(0, now);
  if (auto other = partial_candidate(1, now); other && (!best || other->covered >= best->covered))
    best = std::move(other);
  if (!best) return;

  const size_t index = static_cast<size_t>(best->track);
  partial_length_[index] = best->covered;
  partial_time_[index] = now;
  const uint64_t before = seams_.monotonic_ms();
  auto decoded = decoder_->run(best->samples, context_.settings.vocabulary);
  const uint64_t took = seams_.monotonic_ms() - before;
  partial_interval_ = std::min(std::max(2 * took, MIN_INTERVAL_MS), MAX_INTERVAL_MS);

  if (!decoded || !*decoded || !context_.live.app) return;
  Json payload = {{"speaker", tracks_[index]->name}, {"t", best->t}, {"text", **decoded}};
  // Only the live window shows it, and only while shown: the final line or the next partial replaces it.
  context_.live.app->emit_passing(LIVE_WINDOW, "transcript-partial", payload);
}

}  // namespace duvuzav::session::detail
