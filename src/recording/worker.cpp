#include "recording/worker.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/windows.h"
#include "recording/game.h"
#include "recording/live_decoder.h"
#include "recording/worker_steps.h"
#include "speech/model_catalog.h"

namespace duvuzav::session {

namespace detail {

Worker::Worker(const WorkerContext& context, const Tracks& tracks, DecoderPtr decoder, EntriesPtr entries,
               const std::atomic<bool>& stop, std::shared_ptr<TrackRecorder> recorder, const Seams& seams)
    : context_(context), tracks_(tracks), decoder_(std::move(decoder)), entries_(std::move(entries)), stop_(stop),
      seams_(seams), recorder_(std::move(recorder)), meeting_(context.meeting_id, context.document) {
  const uint64_t started = seams_.monotonic_ms();
  if (context_.settings.language == "auto") {
    follow_.emplace();
    follow_->last_check = started;
    follow_->model = std::string(model::THAI_MODEL);
  }
  partial_time_ = {started, started};
}

void Worker::run() {
  while (tick()) seams_.sleep(TICK_MS);
  if (recorder_) recorder_->finish();
}

uint64_t Worker::track_step(int track, bool stopping, std::vector<Utterance>& ready) {
  audio::Source& source = *tracks_[static_cast<size_t>(track)];
  auto& segmenter = segmenters_[static_cast<size_t>(track)];
  auto& envelope = envelopes_[static_cast<size_t>(track)];
  const uint32_t rate = source.rate.load();

  std::lock_guard guard(source.lock);
  std::vector<float>& buffer = source.buf;
  // The track writer gets what it has not copied yet before the cutter removes anything.
  if (recorder_) recorder_->hand_over(track, buffer);
  envelope.take(buffer, rate);
  // One second of silence closes the last utterance; the writer and the meter have taken their
  // samples already, so it is neither written nor measured.
  if (stopping && !buffer.empty()) buffer.resize(buffer.size() + rate, 0.0f);

  std::vector<transcribe::Chunk> chunks = segment(track, buffer, rate);
  // On the stopping tick every utterance still in the buffer is cut, not only the first.
  for (bool more = stopping && !chunks.empty(); more;) {
    auto next = segmenter.take_chunks(buffer, rate);
    more = !next.empty();
    std::move(next.begin(), next.end(), std::back_inserter(chunks));
  }
  if (!chunks.empty()) partial_length_[static_cast<size_t>(track)] = 0;
  for (auto& chunk : chunks) {
    if (track == 1) {
      uint64_t start = chunk.start;
      ready.push_back({start, 1, std::move(chunk)});
    } else {
      held_.emplace_back(seams_.wall_ms(), std::move(chunk));
    }
  }
  if (recorder_) recorder_->set_taken(track, buffer.size());
  envelope.taken = buffer.size();
  segmented_[static_cast<size_t>(track)] = buffer.size();

  uint64_t position = 0;
  if (track == 1) {
    uint64_t front = segmenter.speech_start ? *segmenter.speech_start : buffer.size();
    position = (segmenter.consumed + front) * 1000 / std::max<uint32_t>(rate, 1);
  }
  return position;
}

std::vector<transcribe::Chunk> Worker::segment(int track, std::vector<float>& buffer, uint32_t rate) {
  auto& segmenter = segmenters_[static_cast<size_t>(track)];
  // The cutter decides on what the buffer holds when it is called. A tick that comes late (after a
  // long decode) could find a pause already followed by new speech and miss it: the utterance would
  // run on to the 10 s cut, merged with the next sentence and shown seconds late. Audio that piled up
  // meanwhile is therefore handed over a tick's worth at a time, as if every tick had come on time.
  const size_t step = std::max<size_t>(size_t(rate) * TICK_MS / 1000, 1);
  const size_t seen = std::min(segmented_[static_cast<size_t>(track)], buffer.size());
  if (buffer.size() - seen <= 2 * step) return segmenter.take_chunks(buffer, rate);

  std::vector<float> piled(buffer.begin() + static_cast<std::ptrdiff_t>(seen), buffer.end());
  buffer.resize(seen);
  std::vector<transcribe::Chunk> chunks;
  for (size_t at = 0; at < piled.size(); at += step) {
    const size_t end = std::min(at + step, piled.size());
    buffer.insert(buffer.end(), piled.begin() + static_cast<std::ptrdiff_t>(at),
                  piled.begin() + static_cast<std::ptrdiff_t>(end));
    auto cut = segmenter.take_chunks(buffer, rate);
    std::move(cut.begin(), cut.end(), std::back_inserter(chunks));
  }
  return chunks;
}

bool Worker::tick() {
  const bool stopping = stop_.load();
  // The program ends: what was captured goes to the track files as it is (the recorder takes it when
  // the loop returns), and nothing more is cut or decoded.
  if (stopping && entries_->hurry.load()) return false;
  std::vector<Utterance> ready;
  track_step(0, stopping, ready);
  const uint64_t others_position = track_step(1, stopping, ready);
  tracks_step();
  devices_step();

  // Microphone utterances wait until the speaker track is known to hold nothing unfinished up to
  // their end (so an echo's original comes first), but never longer than 1.5 s.
  const uint64_t wall = seams_.wall_ms();
  while (!held_.empty()) {
    auto& [held_at, chunk] = held_.front();
    const uint64_t end = end_of(chunk.start, chunk.samples.size());
    const uint64_t held_for = wall > held_at ? wall - held_at : 0;
    if (!stopping && others_position < end && held_for <= MIC_HOLD_MS) break;
    uint64_t start = chunk.start;
    ready.push_back({start, 0, std::move(chunk)});
    held_.pop_front();
  }

  std::stable_sort(ready.begin(), ready.end(), [](const Utterance& a, const Utterance& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.track > b.track;  // the speaker track first at equal start
  });

  game_step(stopping, ready);

  if (!ready.empty()) {
    for (const auto& utterance : ready) clear_partial(utterance.track);
    for (auto& utterance : ready) line_step(utterance);
  } else if (!stopping && !paused_) {
    partial_step();
  }
  forget_levels();
  return !(stopping && held_.empty());
}

void Worker::forget_levels() {
  // Every microphone utterance still to come starts at or after what its cutter has consumed.
  uint64_t oldest = segmenters_[0].consumed * 1000 / std::max<uint32_t>(tracks_[0]->rate.load(), 1);
  for (const auto& [held_at, chunk] : held_) oldest = std::min(oldest, chunk.start);
  for (const auto& utterance : game_queue_)
    if (utterance.track == 0) oldest = std::min(oldest, utterance.start);
  const uint64_t window = oldest / 20;
  if (window <= GATE_REACH) return;
  for (auto& envelope : envelopes_) envelope.forget_before(window - GATE_REACH);
}

void Worker::game_step(bool stopping, std::vector<Utterance>& ready) {
  const bool in_front = seams_.game_in_front();
  if (in_front != paused_ && !stopping) {
    if (in_front) {
      log("[game] full-screen game in front: live transcription paused");
      clear_partial(0);
      clear_partial(1);
      paused_ = true;
      show_status();
    } else {
      log("[game] game left the front: transcribing {} held utterances", game_queue_.size());
      paused_ = false;
      show_status();
      std::vector<Utterance> combined(std::make_move_iterator(game_queue_.begin()),
                                      std::make_move_iterator(game_queue_.end()));
      std::move(ready.begin(), ready.end(), std::back_inserter(combined));
      ready = std::move(combined);
      game_queue_.clear();
      game_queue_samples_ = 0;
    }
  }
  if (stopping && in_front) {
    game_queue_.clear();
    game_queue_samples_ = 0;
    ready.clear();
  } else if (paused_) {
    for (auto& utterance : ready) {
      game_queue_samples_ += utterance.chunk.samples.size();
      game_queue_.push_back(std::move(utterance));
    }
    ready.clear();
    while (!game_queue_.empty() && game_queue_samples_ > GAME_QUEUE_SAMPLES) {
      game_queue_samples_ -= game_queue_.front().chunk.samples.size();
      game_queue_.pop_front();
    }
  }
}

void Worker::clear_partial(int track) const {
  if (!context_.live.app) return;
  Json payload = {{"speaker", tracks_[static_cast<size_t>(track)]->name}, {"text", ""}};
  context_.live.app->emit_passing(LIVE_WINDOW, "transcript-partial", payload);
}

void Worker::show_status() const {
  // One warning per device that gives nothing: with both, nothing is captured any more.
  if (const auto warnings = device_warnings(); warnings.size() >= 2) {
    std::string message;
    for (const auto& warning : warnings) message += (message.empty() ? "" : "; ") + warning;
    context_.live.status(*context_.status, FAILED, message);
  } else if (tracks_failing_) {
    context_.live.status(*context_.status, FAILED, TRACKS_UNWRITTEN_MESSAGE);
  } else {
    context_.live.listening(*context_.status, paused_ ? std::string(GAME_PAUSE_MESSAGE) : listening_message());
  }
}

std::vector<std::string> Worker::device_warnings() const {
  // A device lost later was there at the start, so the start's warnings belong to the other one.
  std::vector<std::string> warnings;
  if (!lost_[0].empty()) warnings.push_back(lost_[0]);
  warnings.insert(warnings.end(), context_.warnings.begin(), context_.warnings.end());
  if (!lost_[1].empty()) warnings.push_back(lost_[1]);
  return warnings;
}

void Worker::devices_step() {
  bool changed = false;
  for (size_t track = 0; track < 2; ++track) {
    std::string lost = tracks_[track]->lost_warning();
    if (lost == lost_[track]) continue;
    lost_[track] = std::move(lost);
    changed = true;
  }
  if (changed) show_status();
}

void Worker::tracks_step() {
  const bool failing = recorder_ && recorder_->failing();
  if (failing == tracks_failing_) return;
  tracks_failing_ = failing;
  show_status();
}

std::string Worker::listening_message() const {
  std::string message(LISTENING_MESSAGE);
  if (follow_ && follow_->auto_lang.current == "en") message += ENGLISH_MARK;
  return message + warnings_suffix(device_warnings());
}

}  // namespace detail

namespace {

std::atomic<int64_t> decode_hold_ms{0};

// A decoder that waits before each decode, standing in for one on a machine too busy to keep up.
struct HeldDecoder final : Decoder {
  DecoderPtr inner;
  std::chrono::milliseconds hold;
  HeldDecoder(DecoderPtr inner, std::chrono::milliseconds hold) : inner(std::move(inner)), hold(hold) {}
  Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view prompt) override {
    log("[test] decode held for {} ms", hold.count());
    std::this_thread::sleep_for(hold);
    return inner->run(samples, prompt);
  }
  std::optional<float> english_share(std::span<const float> samples) override { return inner->english_share(samples); }
  void set_language(std::string_view code) override { inner->set_language(code); }
};

}  // namespace

void test_hooks::hold_decodes(std::chrono::milliseconds hold) { decode_hold_ms = hold.count(); }

Seams Seams::real() {
  Seams seams;
  seams.wall_ms = now_ms;
  seams.monotonic_ms = [] {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  };
  seams.sleep = [](uint64_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
  seams.game_in_front = game::in_front;
  seams.open_decoder = open_transcriber;
  if (const std::chrono::milliseconds hold{decode_hold_ms.load()}; hold.count() > 0)
    seams.open_decoder = [hold](const std::filesystem::path& model, std::string_view language,
                                const std::filesystem::path& vad) -> Result<DecoderPtr> {
      return DecoderPtr(std::make_unique<HeldDecoder>(TRY(open_transcriber(model, language, vad)), hold));
    };
  seams.english_ready = model::english_ready;
  seams.fetch_english = fetch_english_once;
  return seams;
}

void worker_loop(const WorkerContext& context, const Tracks& tracks, DecoderPtr transcriber, EntriesPtr entries,
                 const std::atomic<bool>& stop, std::shared_ptr<TrackRecorder> recorder, const Seams& seams) {
  detail::Worker(context, tracks, std::move(transcriber), std::move(entries), stop, std::move(recorder), seams).run();
}

void worker_loop(const WorkerContext& context, const Tracks& tracks, DecoderPtr transcriber, EntriesPtr entries,
                 const std::atomic<bool>& stop, const std::optional<TrackPaths>& paths, const Seams& seams) {
  worker_loop(context, tracks, std::move(transcriber), std::move(entries), stop,
              paths ? TrackRecorder::start(tracks, *paths, seams.track_pace) : nullptr, seams);
}

void worker_loop(const WorkerContext& context, const Tracks& tracks, DecoderPtr transcriber, EntriesPtr entries,
                 const std::atomic<bool>& stop, const std::optional<TrackPaths>& paths) {
  static const Seams seams = Seams::real();
  worker_loop(context, tracks, std::move(transcriber), std::move(entries), stop, paths, seams);
}

void discard_until_stopped(const Tracks& tracks, const std::atomic<bool>& stop, const Seams& seams) {
  for (;;) {
    const bool stopping = stop.load();
    for (const auto& track : tracks) {
      std::lock_guard guard(track->lock);
      std::vector<float>().swap(track->buf);
    }
    if (stopping) return;
    seams.sleep(detail::TICK_MS);
  }
}

}  // namespace duvuzav::session
