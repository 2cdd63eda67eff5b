#include "speech/refine.h"

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "speech/echo.h"
#include "speech/full_pass.h"
#include "speech/model_catalog.h"
#include "speech/resample.h"
#include "speech/wav.h"
#include "speech/whisper_context.h"
#include "store/audio_files.h"
#include "store/meeting_lines.h"
#include "store/settings.h"

namespace duvuzav::refine {
namespace {

std::mutex game_wait_lock;
GameWait installed_wait;

GameWait game_wait() {
  std::lock_guard guard(game_wait_lock);
  if (installed_wait) return installed_wait;
  return [] { return std::chrono::steady_clock::duration::zero(); };
}

}  // namespace

void set_game_wait(GameWait wait) {
  std::lock_guard guard(game_wait_lock);
  installed_wait = std::move(wait);
}

std::string model_language(std::string_view settings_language, const Json& meeting) {
  if (settings_language != "auto") return std::string(settings_language);
  if (const std::string* language = json::text_member(meeting, "language")) return *language;
  return "th";
}

std::string_view model_for(std::string_view language, bool english_ready) {
  return language == "en" && english_ready ? model::ENGLISH_MODEL : model::THAI_MODEL;
}

uint64_t non_blank_chars(std::string_view utf8) {
  uint64_t count = 0;
  for (size_t i = 0; i < utf8.size();)
    if (!text::is_whitespace(text::next(utf8, i))) ++count;
  return count;
}

void remove_echo_lines(std::span<const transcribe::Line> speaker, std::vector<transcribe::Line>& mic) {
  std::vector<uint64_t> speaker_chars;
  speaker_chars.reserve(speaker.size());
  for (const auto& line : speaker) speaker_chars.push_back(non_blank_chars(line.text));
  std::erase_if(mic, [&](const transcribe::Line& m) {
    uint64_t b = non_blank_chars(m.text);
    for (size_t i = 0; i < speaker.size(); ++i) {
      const transcribe::Line& o = speaker[i];
      uint64_t distance = o.start > m.start ? o.start - m.start : m.start - o.start;
      if (distance > 4999) continue;
      uint64_t a = speaker_chars[i];
      float weight = float(std::min(a, b)) / float(std::max({a, b, uint64_t(1)}));
      if (transcribe::similarity(o.text, m.text) * weight > 0.6f) return true;
    }
    return false;
  });
}

std::vector<LabelledLine> in_order(std::vector<transcribe::Line> speaker, std::string_view speaker_label,
                                   std::vector<transcribe::Line> mic, std::string_view mic_label) {
  std::vector<LabelledLine> lines;
  lines.reserve(speaker.size() + mic.size());
  for (auto& line : speaker) lines.push_back({std::string(speaker_label), std::move(line)});
  for (auto& line : mic) lines.push_back({std::string(mic_label), std::move(line)});
  std::ranges::stable_sort(lines, {}, [](const LabelledLine& l) { return l.line.start; });
  return lines;
}

std::vector<LabelledLine> merge_paragraphs(std::span<const LabelledLine> lines) {
  std::vector<LabelledLine> paragraphs;
  for (const LabelledLine& next : lines) {
    if (!paragraphs.empty()) {
      LabelledLine& last = paragraphs.back();
      uint64_t gap = next.line.start > last.line.end ? next.line.start - last.line.end : 0;
      if (last.speaker == next.speaker && gap <= 3999 &&
          text::char_count(last.line.text) + text::char_count(next.line.text) < 600) {
        last.line.text += ' ';
        last.line.text += next.line.text;
        last.line.end = std::max(last.line.end, next.line.end);
        continue;
      }
    }
    paragraphs.push_back(next);
  }
  return paragraphs;
}

bool keeps_live(size_t paragraphs, uint64_t refined, uint64_t live) {
  return paragraphs == 0 || float(live) * 0.4f > float(refined);
}

std::string entry_id(uint64_t start, size_t index) { return "r" + std::to_string(start) + "-" + std::to_string(index); }

std::vector<store::Entry> entries(std::span<const LabelledLine> paragraphs) {
  std::vector<store::Entry> out;
  out.reserve(paragraphs.size());
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const LabelledLine& p = paragraphs[i];
    out.push_back({entry_id(p.line.start, i), p.speaker, p.line.text, p.line.start});
  }
  return out;
}

TailStarts tail_starts(const Json& meeting, std::string_view me_label, std::string_view others_label) {
  TailStarts starts;
  if (const Json* entries = json::member(meeting, "entries"); entries && entries->is_array())
    for (const Json& line : *entries) {
      const Json* t = json::member(line, "t");
      const std::string* speaker = json::text_member(line, "speaker");
      if (!t || !t->is_number_unsigned() || !speaker) continue;
      if (*speaker == me_label) starts.mic_ms = std::max(starts.mic_ms, t->get<uint64_t>());
      if (*speaker == others_label) starts.others_ms = std::max(starts.others_ms, t->get<uint64_t>());
    }
  return starts;
}

namespace {

// The live line compared with a tail, at most: its end is what matters.
constexpr size_t LIVE_TEXT_LIMIT = 20000;
// A stretch of fewer matching characters is too short to tell a repeat from a word said again, unless
// it is the whole live line and the heard text starts with it.
constexpr int REPEAT_MIN_MATCHED = 4;
// The heard text may start with this many words the live decode missed ("Yeah," before the line).
constexpr size_t LEADING_WORDS_LIMIT = 3;
// Scores of the comparison: a shared character gains, a differing one loses, one that only one side
// has loses more (so a heard stretch the live text lacks is never taken in for a few matches after it).
constexpr int MATCH_SCORE = 1;
constexpr int DIFFERENT_SCORE = -1;
constexpr int MISSING_SCORE = -2;
// A word cut by the comparison at most this many characters before its end (an English ending the two
// decodes heard differently) is left out whole; other words cut are kept whole.
constexpr size_t WORD_END_SLACK = 3;

// The letters and digits of a text, lower-cased, each with the byte range of the scalar it comes from
// and the word it belongs to.
struct Folded {
  std::u32string chars;
  std::vector<size_t> starts;
  std::vector<size_t> ends;
  std::vector<size_t> word_of;
  size_t words = 0;
};

void fold_into(Folded& folded, std::string_view text) {
  const std::vector<text::Word> words = text::words(text);
  const size_t first_word = folded.words;
  size_t strays = 0;  // letters the word breaks leave out of every word: each a word of its own
  size_t word = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    char32_t c = text::next(text, at);
    if (!text::is_alphanumeric(c)) continue;
    while (word < words.size() && words[word].end <= start) ++word;
    const size_t id =
        word < words.size() && words[word].begin <= start ? first_word + word : first_word + words.size() + strays++;
    for (char32_t lower : text::to_lower(c)) {
      folded.chars.push_back(lower);
      folded.starts.push_back(start);
      folded.ends.push_back(at);
      folded.word_of.push_back(id);
    }
  }
  folded.words = first_word + words.size() + strays;
}

struct Repeat {
  size_t end = 0;  // heard characters held; 0: no plain repeat
  int score = 0;
};

// How many characters at the start of `heard` the live line holds: the end of the best-scoring
// alignment of a start of `heard` with a stretch of `live` (the heard decode may lack words at either end
// of the line; with `whole_live_start`, only at its end), with fewer than `enough` matching characters no
// plain repeat.
Repeat repeated_start(std::u32string_view live, std::u32string_view heard, int enough, bool whole_live_start) {
  const size_t n = live.size();
  // A longer start of `heard` cannot score above zero against `live`.
  const size_t m = std::min(heard.size(), 3 * n + 16);
  if (n == 0 || m == 0) return {};
  struct Cell {
    int score = 0;
    int matched = 0;
  };
  std::vector<Cell> previous(m + 1), current(m + 1);
  // Before any live character, heard characters are ones the live text lacks.
  for (size_t j = 0; j <= m; ++j) previous[j] = {MISSING_SCORE * int(j), 0};
  Cell best;
  size_t best_end = 0;
  for (size_t i = 1; i <= n; ++i) {
    // The stretch may begin anywhere in the live text, or else live characters before it are missing.
    current[0] = {whole_live_start ? MISSING_SCORE * int(i) : 0, 0};
    for (size_t j = 1; j <= m; ++j) {
      const bool same = live[i - 1] == heard[j - 1];
      Cell cell = {previous[j - 1].score + (same ? MATCH_SCORE : DIFFERENT_SCORE), previous[j - 1].matched + same};
      for (const Cell& gap : {Cell{previous[j].score + MISSING_SCORE, previous[j].matched},
                              Cell{current[j - 1].score + MISSING_SCORE, current[j - 1].matched}})
        if (gap.score > cell.score || (gap.score == cell.score && gap.matched > cell.matched)) cell = gap;
      current[j] = cell;
      // The shortest of equal scores: never more than the live text plainly holds.
      if (cell.score > best.score || (cell.score == best.score && j < best_end && cell.score > 0)) {
        best = cell;
        best_end = j;
      }
    }
    std::swap(previous, current);
  }
  if (best.score <= 0 || best.matched < enough) return {};
  return {best_end, best.score};
}

// Past the marks and spaces at `at`.
size_t next_letter(std::string_view text, size_t at) {
  while (at < text.size()) {
    size_t next = at;
    if (text::is_alphanumeric(text::next(text, next))) break;
    at = next;
  }
  return at;
}

}  // namespace

std::vector<transcribe::Line> without_live_text(std::span<const std::string> live, std::vector<transcribe::Line> heard) {
  // The heard text begins where the last live line does, so that line is all it can repeat: an
  // earlier line said again is new speech.
  Folded live_text;
  if (!live.empty()) fold_into(live_text, live.back());
  std::u32string_view live_end = live_text.chars;
  if (live_end.size() > LIVE_TEXT_LIMIT) live_end.remove_prefix(live_end.size() - LIVE_TEXT_LIMIT);

  Folded heard_text;
  std::vector<size_t> line_of;  // the heard line of each folded character
  for (size_t i = 0; i < heard.size(); ++i) {
    fold_into(heard_text, heard[i].text);
    line_of.resize(heard_text.chars.size(), i);
  }
  const std::u32string_view chars = heard_text.chars;
  const std::vector<size_t>& word_of = heard_text.word_of;
  if (chars.empty()) return heard;

  // The repeat from the heard text's start, or the whole live line after one of the heard text's first
  // few words. A skipped letter counts as a differing one, so a word merely heard differently at the start
  // stays part of the repeat; after a skipped word, a short live line is too little to go by.
  size_t from = 0;
  Repeat repeat = repeated_start(live_end, chars, std::min(REPEAT_MIN_MATCHED, int(live_end.size())), false);
  int best = repeat.score;
  size_t skipped = 0;
  for (size_t k = 1; k < chars.size() && skipped < LEADING_WORDS_LIMIT; ++k) {
    if (word_of[k] == word_of[k - 1]) continue;
    ++skipped;
    const Repeat later = repeated_start(live_end, chars.substr(k), REPEAT_MIN_MATCHED, true);
    const int score = later.score + DIFFERENT_SCORE * int(k);
    if (later.end > 0 && (repeat.end == 0 || score > best)) {
      from = k;
      repeat = later;
      best = score;
    }
  }
  if (repeat.end == 0) return heard;

  // The repeat ends at a word's end: a word it cuts is left out when only an English ending is
  // missing, else kept whole; a repeat within one word is none.
  const size_t repeated = from + repeat.end;
  size_t cut = repeated;
  if (repeated < chars.size() && word_of[repeated] == word_of[repeated - 1]) {
    const size_t word = word_of[repeated];
    if (word == word_of[from]) return heard;
    size_t word_begin = repeated;
    while (word_of[word_begin - 1] == word) --word_begin;
    size_t word_end = repeated;
    while (word_end < chars.size() && word_of[word_end] == word) ++word_end;
    const bool ascii = std::ranges::all_of(chars.substr(word_begin, word_end - word_begin),
                                           [](char32_t c) { return c < 0x80; });
    cut = ascii && word_end - repeated <= WORD_END_SLACK ? word_end : word_begin;
  }

  auto first_of = [&](size_t line) { return size_t(std::ranges::find(line_of, line) - line_of.begin()); };
  auto count_of = [&](size_t line) { return std::max<size_t>(size_t(std::ranges::count(line_of, line)), 1); };
  auto at_share = [&](const transcribe::Line& line, size_t chars_before, size_t line_chars) {
    const uint64_t span = line.end > line.start ? line.end - line.start : 0;
    return line.start + span * chars_before / line_chars;
  };
  std::vector<transcribe::Line> kept;
  // Lines before the repeat, and the words the live decode missed at the start of the line it begins in.
  const size_t first_line = line_of[from];
  for (size_t i = 0; i < first_line; ++i) kept.push_back(std::move(heard[i]));
  if (const size_t first = first_of(first_line); from > first) {
    const transcribe::Line& line = heard[first_line];
    kept.push_back({std::string(text::trim_end(std::string_view(line.text).substr(0, heard_text.starts[from]))),
                    line.start, at_share(line, from - first, count_of(first_line))});
  }
  // Lines wholly held are left out; the line where the repeat ends keeps what follows it, its start moved
  // on by the share the live line held.
  const size_t last = cut - 1;
  const size_t cut_line = line_of[last];
  transcribe::Line& line = heard[cut_line];
  const size_t first = first_of(cut_line);
  std::string rest(text::trim_end(std::string_view(line.text).substr(next_letter(line.text, heard_text.ends[last]))));
  if (std::ranges::any_of(text::decode(rest), text::is_alphanumeric))
    kept.push_back({std::move(rest), at_share(line, std::min(cut, repeated) - first, count_of(cut_line)), line.end});
  for (size_t i = cut_line + 1; i < heard.size(); ++i) kept.push_back(std::move(heard[i]));
  return kept;
}

std::vector<LabelledLine> tail_lines(const Json& meeting, std::vector<transcribe::Line> speaker,
                                     std::string_view speaker_label, std::vector<transcribe::Line> mic,
                                     std::string_view mic_label) {
  // The live lines of each speaker in time order.
  auto live_lines = [&](std::string_view label) {
    std::vector<transcribe::Line> lines;
    if (const Json* entries = json::member(meeting, "entries"); entries && entries->is_array())
      for (const Json& line : *entries) {
        const Json* t = json::member(line, "t");
        const std::string* speaker_name = json::text_member(line, "speaker");
        const std::string* text = json::text_member(line, "text");
        if (t && t->is_number_unsigned() && speaker_name && *speaker_name == label && text)
          lines.push_back({*text, t->get<uint64_t>(), t->get<uint64_t>()});
      }
    std::ranges::stable_sort(lines, {}, &transcribe::Line::start);
    return lines;
  };
  auto texts = [](std::span<const transcribe::Line> lines) {
    std::vector<std::string> out;
    for (const transcribe::Line& line : lines) out.push_back(line.text);
    return out;
  };
  const std::vector<transcribe::Line> live_speaker = live_lines(speaker_label);
  const std::vector<transcribe::Line> live_mic = live_lines(mic_label);

  // Where the microphone's tail begins before the speaker's, only the live lines hold what the other
  // side said there.
  std::vector<transcribe::Line> other_side = speaker;
  other_side.insert(other_side.end(), live_speaker.begin(), live_speaker.end());
  remove_echo_lines(other_side, mic);

  speaker = without_live_text(texts(live_speaker), std::move(speaker));
  mic = without_live_text(texts(live_mic), std::move(mic));
  return merge_paragraphs(in_order(std::move(speaker), speaker_label, std::move(mic), mic_label));
}

}  // namespace duvuzav::refine

namespace duvuzav::refine {
namespace {

// A track's samples at 16 kHz.
Result<std::vector<float>> read_track(const std::filesystem::path& path) {
  transcribe::WavAudio audio = TRY(transcribe::read_wav(path));
  return transcribe::resample(audio.samples, audio.rate, transcribe::WAV_RATE);
}

uint64_t total_chars(std::span<const LabelledLine> paragraphs) {
  uint64_t count = 0;
  for (const LabelledLine& p : paragraphs) count += non_blank_chars(p.line.text);
  return count;
}

// Each track from its start in `from` on, transcribed with the whole-recording pass, times from the
// meeting's start; the microphone gated where it only carries the other side's echo.
struct Transcribed {
  std::vector<transcribe::Line> speaker;
  std::vector<transcribe::Line> mic;
  std::chrono::steady_clock::time_point start;
};

Result<Transcribed> transcribe_tracks(std::string_view meeting_id, const Json& meeting, const store::Settings& settings,
                                      TailStarts from, const std::function<void(float)>& progress) {
  auto tracks = store::audio_files(meeting_id);
  if (!tracks) return Transcribed{};
  const auto& [mic_path, others_path] = *tracks;
  std::vector<float> others = TRY(read_track(others_path));
  std::vector<float> mic = TRY(read_track(mic_path));
  // The gate compares the tracks at the same moments, so it sees both whole.
  float muted = transcribe::gate_echo(mic, others);
  log("[refine] {}: echo gate muted {:.0f}% of the mic", meeting_id, muted * 100.0f);
  auto from_start = [](std::vector<float>& track, uint64_t from_ms) {
    const uint64_t first = std::min<uint64_t>(from_ms * transcribe::WAV_RATE / 1000, track.size());
    track.erase(track.begin(), track.begin() + static_cast<std::ptrdiff_t>(first));
  };
  from_start(others, from.others_ms);
  from_start(mic, from.mic_ms);

  std::string language = model_language(settings.language, meeting);
  GameWait wait = game_wait();
  Progress overall;
  overall.add_paused(wait());

  std::filesystem::path model_path = TRY(model::path(model_for(language, model::english_ready())));
  const std::filesystem::path vad = store::models_dir() / model::VAD_FILE;
  // The voice-activity steps of both tracks run while the model loads: the time rule weighs the
  // windows of both passes from the first window on, and once decoding starts it has every core.
  auto others_found = transcribe::find_windows(others, vad);
  auto mic_found = transcribe::find_windows(mic, vad);
  transcribe::ModelHandle model = TRY(transcribe::load(model_path));
  auto windows_of = [](std::span<const float> samples,
                       std::future<Result<transcribe::Windows>>& found) -> Result<transcribe::Windows> {
    if (samples.empty()) return transcribe::Windows{};
    return found.get();
  };
  auto lengths = [](const transcribe::Windows& windows) {
    std::vector<uint64_t> out;
    for (auto [first, end] : windows) out.push_back(end - first);
    return out;
  };
  const bool scored = settings.language == "auto";
  overall.start();
  transcribe::Windows others_windows = TRY(windows_of(others, others_found));
  transcribe::Windows mic_windows = TRY(windows_of(mic, mic_found));
  overall.plan({{lengths(others_windows), scored}, {lengths(mic_windows), scored}});

  auto pass = [&](std::span<const float> samples, transcribe::Windows windows,
                  uint64_t from_ms) -> Result<std::vector<transcribe::Line>> {
    overall.begin_pass();
    if (samples.empty()) return std::vector<transcribe::Line>{};
    Result<std::vector<transcribe::Line>> lines = transcribe::transcribe_recording(
        model, samples, std::move(windows), settings.language, settings.vocabulary,
        [&](float) { return overall.step(progress, wait); }, transcribe::thread_count(),
        [&](size_t until) { overall.scoring(until); });
    if (!lines) {
      log("[refine] {}: {}", meeting_id, overall.account());
      return fail(std::move(lines.error()));
    }
    for (transcribe::Line& line : *lines) {
      line.start += from_ms;
      line.end += from_ms;
    }
    return lines;
  };
  Transcribed heard{.start = overall.started()};
  heard.speaker = TRY(pass(others, std::move(others_windows), from.others_ms));
  heard.mic = TRY(pass(mic, std::move(mic_windows), from.mic_ms));
  log("[refine] {}: {}", meeting_id, overall.account());
  return heard;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Result<bool> refine(std::string_view meeting_id, std::string_view ended_lines,
                    const std::function<void(float)>& progress) {
  if (!store::audio_files(meeting_id)) return false;
  std::optional<Json> meeting = TRY(store::get_meeting(meeting_id));
  if (!meeting) return false;
  // The lines to replace are the ones the recording left, else the ones read now. Lines changed since
  // are a person's edits.
  std::string lines = store::lines_fingerprint(*meeting);
  if (!ended_lines.empty() && ended_lines != lines) {
    log("[refine] {}: its lines were changed after the recording ended; kept them", meeting_id);
    return false;
  }
  store::Settings settings = store::get_settings();

  Transcribed transcribed = TRY(transcribe_tracks(meeting_id, *meeting, settings, {}, progress));
  remove_echo_lines(transcribed.speaker, transcribed.mic);
  std::vector<LabelledLine> paragraphs = merge_paragraphs(
      in_order(std::move(transcribed.speaker), settings.othersLabel, std::move(transcribed.mic), settings.meLabel));

  uint64_t refined = total_chars(paragraphs);
  uint64_t live = store::spoken_chars(*meeting);
  if (keeps_live(paragraphs.size(), refined, live)) {
    log("[refine] {}: kept the live text ({} chars vs {} live)", meeting_id, refined, live);
    return false;
  }
  Json entries_json = Json::array();
  for (const store::Entry& entry : entries(paragraphs)) entries_json.push_back(store::to_document_json(entry));
  switch (TRY(store::replace_unchanged_lines(meeting_id, Json{{"entries", std::move(entries_json)}, {"refined", true}},
                                             lines))) {
    case store::LinesWrite::gone:
      // A meeting deleted while the passes ran stays deleted.
      log("[refine] {}: the meeting was deleted meanwhile", meeting_id);
      return false;
    case store::LinesWrite::changed:
      log("[refine] {}: its lines were changed while it ran; kept them", meeting_id);
      return false;
    case store::LinesWrite::written:
      break;
  }
  log("[refine] {}: {} lines in {:.0f}s", meeting_id, paragraphs.size(), seconds_since(transcribed.start));
  return true;
}

Result<size_t> transcribe_tail(std::string_view meeting_id, TailStarts from, const std::function<void(float)>& progress) {
  std::optional<Json> meeting = TRY(store::get_meeting(meeting_id));
  if (!meeting) return size_t{0};
  store::Settings settings = store::get_settings();
  Transcribed transcribed = TRY(transcribe_tracks(meeting_id, *meeting, settings, from, progress));
  std::vector<LabelledLine> paragraphs = tail_lines(*meeting, std::move(transcribed.speaker), settings.othersLabel,
                                                    std::move(transcribed.mic), settings.meLabel);
  if (paragraphs.empty()) {
    log("[refine] {}: no speech past the live lines", meeting_id);
    return size_t{0};
  }
  Json added = Json::array();
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const LabelledLine& p = paragraphs[i];
    added.push_back(store::to_document_json(
        {"t" + std::to_string(p.line.start) + "-" + std::to_string(i), p.speaker, p.line.text, p.line.start}));
  }
  if (TRY(store::add_lines(meeting_id, added)) == store::LinesWrite::gone) {
    log("[refine] {}: the meeting was deleted meanwhile", meeting_id);
    return size_t{0};
  }
  log("[refine] {}: {} lines added from the recording past its live lines in {:.0f}s", meeting_id, paragraphs.size(),
      seconds_since(transcribed.start));
  return paragraphs.size();
}

}  // namespace duvuzav::refine
