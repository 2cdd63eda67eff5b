#include "native/messages.h"

#include "cloud/cli.h"
#include "cloud/routing.h"
#include "cloud/session.h"
#include "core/files.h"
#include "core/text.h"
#include "core/version.h"
#include "native/heartbeat.h"
#include "speech/model_catalog.h"
#include "speech/upload.h"
#include "speech/whisper_context.h"
#include "store/audio_files.h"
#include "store/meetings.h"
#include "store/settings.h"

namespace duvuzav::native {
namespace {

// Members a saved meeting keeps from its stored copy when the extension's copy lacks them: what the
// user or the AI added in the desktop application.
constexpr std::string_view MERGED_MEMBERS[] = {"summary",    "summaryModel", "summaries", "folder", "tags",
                                               "starred",    "highlights",   "orgAt",     "qa"};

// The title as the extension last sent it, kept in the document: a stored title that differs from it
// was given in the desktop (by the person, or taken from a summary) and outlives the extension's copy.
constexpr std::string_view EXTENSION_TITLE = "extensionTitle";

Json ok() { return Json{{"ok", true}}; }

Result<Json> ping() {
  auto settings = store::get_settings();
  cli::Available found = cli::available();
  Json reply = ok();
  reply["version"] = VERSION;
  reply["engine"] = settings.summaryEngine;
  reply["cli"] = found;
  return reply;
}

Result<Json> save(const Json& request) {
  const Json* given = json::member(request, "meeting");
  if (!given) return fail("missing meeting");
  Json meeting = *given;
  const std::string* id = json::text_member(meeting, "id");
  if (!id) return fail("meeting has no id");
  auto stored = TRY(store::get_meeting(*id));
  const std::string* sent = json::text_member(meeting, "title");
  Json sent_title = sent ? Json(*sent) : Json();
  if (stored && stored->is_object()) {
    for (auto name : MERGED_MEMBERS)
      if (!meeting.contains(name))
        if (const Json* kept = json::member(*stored, name)) meeting[std::string(name)] = *kept;
    // Renamed in the desktop since the extension's last save: the person's title stays.
    const std::string* title = json::text_member(*stored, "title");
    const std::string* sent_before = json::text_member(*stored, EXTENSION_TITLE);
    if (title && sent_before && *title != *sent_before) meeting["title"] = *title;
  }
  meeting.erase(std::string(EXTENSION_TITLE));
  if (sent_title.is_string()) meeting[std::string(EXTENSION_TITLE)] = std::move(sent_title);
  meeting["source"] = "extension";
  // The extension records this meeting itself: its copy is the latest, also after the desktop ended
  // it (a start-up that took it for a recording of its own cut off by a crash).
  TRY(store::save_recorders_meeting(meeting));
  return ok();
}

Json answer(std::string text, std::string_view model) {
  Json reply = ok();
  reply["text"] = std::move(text);
  reply["model"] = model;
  return reply;
}

Result<Json> summarize(const Json& request) {
  auto settings = store::get_settings();
  const std::string* user = json::text_member(request, "user");
  std::string engine = settings.summaryEngine;
  if (engine == "cloud") {
    if (!cloud::session()) return fail(std::string(SIGNED_OUT));
    if (!user) return fail("missing prompt");
    auto reply = TRY(cloud::complete(*user));
    return answer(std::move(reply.text), reply.model);
  }
  if (engine != "codex-cli" && engine != "claude-cli") {
    cli::Available found = cli::available();
    if (found.codex)
      engine = "codex-cli";
    else if (found.claude)
      engine = "claude-cli";
    else
      return fail(std::string(NO_ENGINE));
  }
  const std::string* system = json::text_member(request, "system");
  if (!user) return fail("missing prompt");
  auto text = TRY(cli::summarize(engine, system ? *system : std::string(), *user, cloud::purpose(*user)));
  return answer(std::move(text), engine == "codex-cli" ? CODEX_LABEL : CLAUDE_LABEL);
}

Result<Json> heartbeat() {
  TRY(write_heartbeat(cloud::now_ms()));
  return ok();
}

// The live transcriber: the English model when English is set and its file is there, else the Thai
// model (also for "auto"), decoding the set language or, for "auto", the follower's current one.
Result<transcribe::Transcriber> live_transcriber(const store::Settings& settings, const HostState& state) {
  bool english = settings.language == "en" && model::english_ready();
  auto path = TRY(model::path(english ? model::ENGLISH_MODEL : model::THAI_MODEL));
  if (!files::exists(path)) return fail(std::string(NO_SPEECH_MODEL));
  auto loaded = TRY(transcribe::load(path));
  std::string language = settings.language == "auto" ? state.language.current : settings.language;
  auto transcriber = TRY(transcribe::Transcriber::create(std::move(loaded), language, store::models_dir() / model::VAD_FILE));
  transcriber.warmup();
  return transcriber;
}

Result<Json> transcribe_live(HostState& state, const Json& request) {
  auto settings = store::get_settings();
  if (!state.transcriber) state.transcriber = TRY(live_transcriber(settings, state));
  const std::string* pcm = json::text_member(request, "pcm");
  if (!pcm) return fail("missing pcm");
  auto bytes = TRY(upload::decode_base64(*pcm));
  auto samples = TRY(chunk_samples(bytes));
  std::string prompt = live_prompt(settings.vocabulary, state.prompt_tail);
  transcribe::Transcriber& transcriber = *state.transcriber;
  if (settings.language == "auto")
    if (auto share = transcriber.english_share(samples))
      if (auto next = state.language.observe(*share)) transcriber.set_language(*next);
  auto text = TRY(transcriber.run(samples, prompt)).value_or(std::string());
  if (!text.empty()) state.prompt_tail = prompt_tail(text);
  Json reply = ok();
  reply["text"] = std::move(text);
  return reply;
}

// A clip the extension imports: the program's own clip transcription, with its own transcriber.
Result<Json> transcribe_clip(const Json& request) {
  const std::string* pcm = json::text_member(request, "pcm");
  if (!pcm) return fail("missing pcm");
  const std::string* prompt = json::text_member(request, "prompt");
  const std::string* lang = json::text_member(request, "lang");
  auto text = TRY(upload::transcribe_pcm(*pcm, prompt ? *prompt : std::string(), lang ? *lang : std::string("th")));
  Json reply = ok();
  reply["text"] = std::move(text);
  return reply;
}

Result<Json> transcribe(HostState& state, const Json& request) {
  const Json* upload = json::member(request, "upload");
  if (upload && upload->is_boolean() && upload->get<bool>()) return transcribe_clip(request);
  return transcribe_live(state, request);
}

}  // namespace

Result<std::vector<float>> chunk_samples(std::string_view bytes) {
  if (bytes.size() / 2 > MAX_CHUNK_SAMPLES) return fail("audio chunk too long");
  return upload::pcm16_samples(bytes);
}

std::string live_prompt(std::string_view vocabulary, std::string_view tail) {
  std::string joined(vocabulary);
  joined += ' ';
  joined += tail;
  return std::string(text::trim(joined));
}

std::string prompt_tail(std::string_view text) {
  size_t start = text.size();
  for (size_t kept = 0; kept < PROMPT_TAIL_CHARS && start > 0; ++kept) text::previous(text, start);
  return std::string(text.substr(start));
}

Result<Json> handle(HostState& state, const Json& request) {
  const std::string* given = json::text_member(request, "type");
  std::string_view type = given ? std::string_view(*given) : std::string_view();
  if (type == "ping") return ping();
  if (type == "save") return save(request);
  if (type == "summarize") return summarize(request);
  if (type == "heartbeat") return heartbeat();
  if (type == "transcribe") return transcribe(state, request);
  return fail("unknown message type " + text::debug_quoted(type));
}

}  // namespace duvuzav::native
