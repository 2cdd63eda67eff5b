// The meeting language follow ("auto" language): votes on how English each utterance sounds, the
// switch with its model swap, and the redo of the lines spoken since the switch point.
#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "recording/worker_steps.h"
#include "speech/model_catalog.h"

namespace duvuzav::session::detail {
namespace {

// A language check that took under this many milliseconds is cheap enough to run on every
// utterance.
constexpr uint64_t CHEAP_MS = 200;
// Votes kept for finding the switch point; until there are this many, every utterance is checked.
constexpr size_t VOTES = 6;
// Otherwise an expensive check runs at most once per this many milliseconds.
constexpr uint64_t CHECK_EVERY_MS = 8000;
// Audio kept for a redo, measured back from the newest utterance's start.
constexpr uint64_t HISTORY_MS = 90'000;

// Saturating difference: 0 when the clock did not move forward.
uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

void Worker::language_step(const Utterance& utterance) {
  LangFollow& follow = *follow_;
  const uint64_t start = utterance.start;
  const uint64_t before = seams_.monotonic_ms();
  // Example: the last check cost 500 ms, there are 6 votes and the last check was 3 s ago, so none
  // of the three holds and this utterance gets no vote.
  const bool due = follow.last_cost < CHEAP_MS || follow.votes.size() < VOTES ||
                   since(before, follow.last_check) >= CHECK_EVERY_MS;
  if (due) {
    if (auto share = decoder_->english_share(utterance.chunk.samples)) {
      follow.last_check = seams_.monotonic_ms();
      // The cost covers only the english_share call.
      follow.last_cost = since(follow.last_check, before);
      follow.votes.emplace_back(start, *share > 0.5f);
      if (follow.votes.size() > VOTES) follow.votes.pop_front();
      // When no switch happens and the meeting is already English, swap_model is tried again. It
      // returns at once while the model in place is the right one.
      if (auto language = follow.auto_lang.observe(*share))
        switch_language(*language, start);
      else if (follow.auto_lang.current == "en")
        swap_model("en");  // puts the English model in place once its download has finished
    }
  }
  // Every utterance enters the history, checked or not, so a redo can decode it.
  follow.history.push_back({start, utterance.track, utterance.chunk.samples});
  while (!follow.history.empty() && since(start, follow.history.front().start) > HISTORY_MS)
    follow.history.pop_front();
}

// Example: votes at 10 s (th), 14 s (en) and 18 s (en) with a switch to English at 18 s give from
// = 14 s. If the oldest kept audio starts at 16 s, from becomes 16 s.
void Worker::switch_language(const std::string& language, uint64_t start) {
  LangFollow& follow = *follow_;
  const bool english = language == "en";
  uint64_t from = start;
  auto first = std::find_if(follow.votes.begin(), follow.votes.end(),
                            [&](const auto& vote) { return vote.second == english; });
  if (first != follow.votes.end()) from = first->first;
  follow.votes.clear();
  if (!follow.history.empty()) from = std::max(from, follow.history.front().start);  // the kept audio
  log("[lang] meeting switched to {} (lines since {} ms redone)", language, from);
  follow.redo_point = from;

  // Until the English model is ready, swap_model keeps the Thai model and only the language
  // setting changes.
  if (english && !seams_.english_ready()) seams_.fetch_english();
  swap_model(language);
  decoder_->set_language(language);
  show_status();
  (void)meeting_.patch(Json{{"language", language}});

  // Decode again before taking the lines lock: a reader sees either all old lines or all new ones.
  struct Redone {
    int track;
    std::string text;
    Span span;
  };
  std::vector<Redone> redone;
  // The prompt is only the vocabulary; the lines being redone give no tail.
  const std::string prompt(text::trim(context_.settings.vocabulary));
  for (const auto& past : follow.history) {
    if (past.start < from) continue;
    auto decoded = decoder_->run(past.samples, prompt);
    // Decode failures and empty results are dropped, so that part of the audio yields no line
    // after the redo.
    if (decoded && *decoded)
      redone.push_back({past.track, std::move(**decoded), {past.start, end_of(past.start, past.samples.size())}});
  }

  std::lock_guard guard(entries_->lock);
  auto& list = entries_->list;
  std::vector<std::string> taken_back;
  for (const auto& line : list)
    if (line.t >= from) taken_back.push_back(line.id);
  // Lines of both tracks from the switch point on are removed and each one is announced with
  // "transcript-remove".
  std::erase_if(list, [&](const store::Entry& line) { return line.t >= from; });
  for (const auto& id : taken_back) {
    shown_.erase(id);
    context_.live.emit("transcript-remove", Json(id));
  }
  for (auto& line : redone) {
    // Microphone lines that echo a speaker line already rebuilt in this loop are skipped.
    if (line.track == 0 && !list.empty() && echoes_shown_line(list, line.text, line.span)) continue;
    const size_t at = accept(list, line.track, std::move(line.text), line.span);
    context_.live.emit("transcript", store::to_json(list[at]));
  }
  (void)meeting_.set_lines(list);
}

void Worker::swap_model(const std::string& language) {
  LangFollow& follow = *follow_;
  // The English model only when English is asked for and its download is ready; the Thai model
  // otherwise.
  const std::string id(language == "en" && seams_.english_ready() ? model::ENGLISH_MODEL : model::THAI_MODEL);
  if (id == follow.model) return;
  auto opened = [&]() -> Result<DecoderPtr> {
    auto path = TRY(model::path(id));
    return seams_.open_decoder(path, language, context_.vad_path);
  }();
  // On failure the old decoder and follow.model stay, so the next call tries to load again.
  if (!opened) {
    log("[lang] could not load {}: {}", id, opened.error().full());
    return;
  }
  decoder_ = std::move(*opened);
  follow.model = id;
  log("[lang] now on {}", id);
}

}  // namespace duvuzav::session::detail
