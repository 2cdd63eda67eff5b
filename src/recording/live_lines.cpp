// One utterance to at most one transcript line: the acoustic echo gate, the prompt, the decode, the
// textual echo check in both directions, the id, the event and the meeting patch.
#include <algorithm>
#include <format>

#include "core/log.h"
#include "core/text.h"
#include "recording/worker_steps.h"
#include "speech/echo.h"

namespace duvuzav::session {
namespace {

constexpr size_t WINDOW = 320;            // 20 ms at 16 kHz
constexpr size_t OWN_VOICE_WINDOWS = 20;  // 400 ms of the user's own voice keeps an utterance
constexpr size_t RECENT_LINES = 30;
constexpr uint64_t NEAR_MS = 1000;
constexpr float ECHO_SHARE = 0.6f;
constexpr size_t TAIL_CHARS = 80;

bool near(detail::Span a, detail::Span b) { return a.start <= b.end + NEAR_MS && b.start <= a.end + NEAR_MS; }

}  // namespace

bool mute_echo(std::span<float> samples, uint64_t start, std::span<const float> mic_levels,
               std::span<const float> speaker_levels, uint64_t first_window) {
  const size_t n = samples.size();
  if (start / 20 < first_window) return true;
  // Window numbers from here on count from first_window.
  const size_t first = static_cast<size_t>(start / 20 - first_window);
  const size_t last = std::min({first + n / WINDOW, mic_levels.size(), speaker_levels.size()});
  if (first >= last) return true;
  const size_t from = std::min(last > detail::GATE_REACH ? last - detail::GATE_REACH : 0, first);
  auto keep = transcribe::echo_keep(mic_levels.subspan(from, last - from), speaker_levels.subspan(from, last - from));
  if (!keep) return true;

  const size_t offset = first - from;
  const size_t windows = (n + WINDOW - 1) / WINDOW;
  for (size_t j = 0; j < windows && offset + j < keep->size(); ++j)
    if (!(*keep)[offset + j])
      std::fill(samples.begin() + static_cast<std::ptrdiff_t>(WINDOW * j),
                samples.begin() + static_cast<std::ptrdiff_t>(std::min(WINDOW * j + WINDOW, n)), 0.0f);

  size_t run = 0;
  for (size_t i = offset; i < keep->size(); ++i) {
    run = (*keep)[i] ? run + 1 : 0;
    if (run >= OWN_VOICE_WINDOWS) return true;
  }
  return false;
}

namespace detail {

bool Worker::echoes_shown_line(const std::vector<store::Entry>& list, const std::string& text, Span span) const {
  const std::string& me = tracks_[0]->name;
  size_t looked = 0;
  for (auto line = list.rbegin(); line != list.rend() && looked < RECENT_LINES; ++line, ++looked) {
    if (line->speaker == me) continue;
    auto shown = shown_.find(line->id);
    if (shown == shown_.end() || !near(span, shown->second)) continue;
    if (transcribe::echo_share(text, line->text) > ECHO_SHARE) return true;
  }
  return false;
}

size_t Worker::accept(std::vector<store::Entry>& list, int track, std::string text, Span span) {
  ++counter_;
  store::Entry entry{std::format("{}-{}", radix36(span.start), counter_), tracks_[static_cast<size_t>(track)]->name,
                     std::move(text), span.start};
  shown_[entry.id] = span;
  // Lines stand in the order they were said, whatever order their decodes finished in: a microphone
  // line held for the speaker track, or decoded after a later line, goes back among them. At equal
  // starts the speaker output's line comes first, as within one tick.
  const std::string& me = tracks_[0]->name;
  const bool mine = entry.speaker == me;
  auto later = [&](const store::Entry& other) {
    return other.t > entry.t || (other.t == entry.t && !mine && other.speaker == me);
  };
  size_t at = list.size();
  while (at > 0 && later(list[at - 1])) --at;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  return at;
}

void Worker::line_step(Utterance& utterance) {
  const uint64_t start = utterance.start;
  const int track = utterance.track;
  std::vector<float>& samples = utterance.chunk.samples;
  if (track == 0) {
    const Envelope& mic = envelopes_[0];
    const Envelope& speaker = envelopes_[1];
    const uint64_t base = std::max(mic.first, speaker.first);
    auto from_base = [&](const Envelope& envelope) {
      return std::span<const float>(envelope.levels).subspan(std::min<size_t>(base - envelope.first, envelope.levels.size()));
    };
    if (!mute_echo(samples, start, from_base(mic), from_base(speaker), base)) return;
  }

  if (follow_) language_step(utterance);

  std::string tail;
  {
    std::lock_guard guard(entries_->lock);
    const auto& list = entries_->list;
    if (!list.empty() && !(follow_ && list.back().t < follow_->redo_point)) {
      std::u32string last = text::decode(list.back().text);
      tail = text::encode(std::u32string_view(last).substr(last.size() > TAIL_CHARS ? last.size() - TAIL_CHARS : 0));
    }
  }
  const std::string prompt(text::trim(std::format("{} {}", context_.settings.vocabulary, tail)));

  // The program ends: this utterance stays in the tracks for the next start.
  if (entries_->hurry.load()) return;
  auto decoded = decoder_->run(samples, prompt);
  if (!decoded) {
    log("[whisper] {}", decoded.error().message());
    return;
  }
  if (!*decoded) return;

  const Span span{start, end_of(start, samples.size())};
  store::Entry entry;
  size_t at = 0;  // its place among the lines
  std::optional<std::vector<store::Entry>> taken_back;  // all lines, when some were taken back
  std::vector<std::string> echoes;
  {
    std::lock_guard guard(entries_->lock);
    // The stop stored the lines without this one: it is left to the tracks too.
    if (entries_->closed) return;
    auto& list = entries_->list;
    if (track == 0) {
      if (echoes_shown_line(list, **decoded, span)) return;
    } else {
      // Microphone lines shown earlier that turn out to echo this line are taken back.
      const std::string& me = tracks_[0]->name;
      size_t looked = 0;
      for (auto line = list.rbegin(); line != list.rend() && looked < RECENT_LINES; ++line, ++looked) {
        if (line->speaker != me) continue;
        auto shown = shown_.find(line->id);
        if (shown == shown_.end() || !near(span, shown->second)) continue;
        if (transcribe::echo_share(line->text, **decoded) > ECHO_SHARE) echoes.push_back(line->id);
      }
      if (!echoes.empty()) {
        std::erase_if(list, [&](const store::Entry& line) {
          return std::find(echoes.begin(), echoes.end(), line.id) != echoes.end();
        });
        for (const auto& id : echoes) context_.live.emit("transcript-remove", Json(id));
      }
    }
    at = accept(list, track, std::move(**decoded), span);
    entry = list[at];
    if (!echoes.empty()) taken_back = list;
  }
  context_.live.emit("transcript", store::to_json(entry));
  // The usual case, one line more, writes only that line's text anew.
  (void)(taken_back ? meeting_.set_lines(*taken_back) : meeting_.insert(at, entry));
}

}  // namespace detail
}  // namespace duvuzav::session
