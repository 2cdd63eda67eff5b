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

bool within_time(float fraction, double active_seconds) {
  if (fraction <= 0.03f) return true;
  return active_seconds / double(fraction) <= 1200.0;
}

bool Progress::step(float x, uint64_t track, const std::function<void(float)>& report, const GameWait& wait) {
  float overall = (x * float(track) + float(done)) / total;
  if (report) report(overall);
  paused += wait();
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto active = elapsed > paused ? elapsed - paused : std::chrono::steady_clock::duration::zero();
  return within_time(overall, std::chrono::duration<double>(active).count());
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

// Both tracks from `from_ms` on, transcribed with the whole-recording pass: the labelled lines in
// start order (times from the meeting's start), microphone lines that echo the other side taken out.
struct Transcribed {
  std::vector<LabelledLine> lines;
  std::chrono::steady_clock::time_point start;
};

Result<Transcribed> transcribe_tracks(std::string_view meeting_id, const Json& meeting, const store::Settings& settings,
                                      uint64_t from_ms, const std::function<void(float)>& progress) {
  auto tracks = store::audio_files(meeting_id);
  if (!tracks) return Transcribed{};
  const auto& [mic_path, others_path] = *tracks;
  std::vector<float> others = TRY(read_track(others_path));
  std::vector<float> mic = TRY(read_track(mic_path));
  if (from_ms > 0) {
    const uint64_t first = from_ms * transcribe::WAV_RATE / 1000;
    for (auto* track : {&others, &mic})
      track->erase(track->begin(), track->begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(first, track->size())));
  }
  float muted = transcribe::gate_echo(mic, others);
  log("[refine] {}: echo gate muted {:.0f}% of the mic", meeting_id, muted * 100.0f);

  std::string language = model_language(settings.language, meeting);
  GameWait wait = game_wait();
  Progress overall;
  overall.paused = wait();

  std::filesystem::path model_path = TRY(model::path(model_for(language, model::english_ready())));
  const std::filesystem::path vad = store::models_dir() / model::VAD_FILE;
  // The speaker track's voice-activity step runs while the model loads.
  auto others_windows = transcribe::find_windows(others, vad);
  transcribe::ModelHandle model = TRY(transcribe::load(model_path));
  overall.total = float(std::max<uint64_t>(others.size() + mic.size(), 1));
  overall.start = std::chrono::steady_clock::now();

  auto pass = [&](std::span<const float> samples, std::future<Result<transcribe::Windows>> windows) {
    return transcribe::transcribe_recording(model, samples, std::move(windows), settings.language, settings.vocabulary,
                                            [&](float x) { return overall.step(x, samples.size(), progress, wait); },
                                            transcribe::thread_count());
  };
  std::vector<transcribe::Line> speaker_lines = TRY(pass(others, std::move(others_windows)));
  overall.done = others.size();
  std::vector<transcribe::Line> mic_lines = TRY(pass(mic, transcribe::find_windows(mic, vad)));

  remove_echo_lines(speaker_lines, mic_lines);
  for (auto* lines : {&speaker_lines, &mic_lines})
    for (transcribe::Line& line : *lines) {
      line.start += from_ms;
      line.end += from_ms;
    }
  return Transcribed{in_order(std::move(speaker_lines), settings.othersLabel, std::move(mic_lines), settings.meLabel),
                     overall.start};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Live lines of the last half minute before `from_ms` may still be speaking past it.
constexpr uint64_t LIVE_LINE_REACH_MS = 30000;
constexpr float REPEAT_SHARE = 0.6f;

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

  Transcribed transcribed = TRY(transcribe_tracks(meeting_id, *meeting, settings, 0, progress));
  std::vector<LabelledLine> paragraphs = merge_paragraphs(transcribed.lines);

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
  const uint64_t from_ms = std::min(from.mic_ms, from.others_ms);
  std::optional<Json> meeting = TRY(store::get_meeting(meeting_id));
  if (!meeting) return size_t{0};
  store::Settings settings = store::get_settings();
  Transcribed transcribed = TRY(transcribe_tracks(meeting_id, *meeting, settings, from_ms, progress));

  // The piece begins where the last live lines began: what they already hold is not added twice.
  std::vector<std::string> near_live;
  if (const Json* live = json::member(*meeting, "entries"); live && live->is_array())
    for (const Json& line : *live) {
      const Json* t = json::member(line, "t");
      const std::string* text = json::text_member(line, "text");
      if (text && t && t->is_number_unsigned() && t->get<uint64_t>() + LIVE_LINE_REACH_MS >= from_ms)
        near_live.push_back(*text);
    }
  std::erase_if(transcribed.lines, [&](const LabelledLine& heard) {
    return std::ranges::any_of(near_live, [&](const std::string& live) {
      return transcribe::echo_share(heard.line.text, live) > REPEAT_SHARE;
    });
  });
  std::vector<LabelledLine> paragraphs = merge_paragraphs(transcribed.lines);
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
