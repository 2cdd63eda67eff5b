#include "native/messages.h"

#include <format>

#include "cloud/cli.h"
#include "cloud/routing.h"
#include "cloud/session.h"
#include "core/text.h"
#include "core/version.h"
#include "native/heartbeat.h"
#include "store/meetings.h"
#include "store/settings.h"

namespace duvuzav::native {
namespace {

// Members a saved meeting keeps from its stored copy when the extension's copy lacks them: what the
// user or the AI added in the desktop application.
constexpr std::string_view MERGED_MEMBERS[] = {"summary",    "summaryModel", "summaries", "folder", "tags",
                                               "starred",    "highlights",   "orgAt",     "qa"};

// The type as diagnostics quote it: between double quotes, with escapes for quotes, backslashes and
// control characters.
std::string quoted(std::string_view type) {
  std::string out = "\"";
  size_t at = 0;
  while (at < type.size()) {
    char32_t c = text::next(type, at);
    switch (c) {
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) out += std::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else text::append(out, c);
    }
  }
  return out + "\"";
}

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
  if (stored && stored->is_object())
    for (auto name : MERGED_MEMBERS)
      if (!meeting.contains(name))
        if (const Json* kept = json::member(*stored, name)) meeting[std::string(name)] = *kept;
  meeting["source"] = "extension";
  TRY(store::save_meeting(meeting));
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
  auto text = TRY(cli::summarize(engine, system ? *system : std::string(), *user));
  return answer(std::move(text), engine == "codex-cli" ? CODEX_LABEL : CLAUDE_LABEL);
}

Result<Json> heartbeat() {
  TRY(write_heartbeat(cloud::now_ms()));
  return ok();
}

}  // namespace

Result<std::vector<float>> chunk_samples(std::string_view bytes) {
  size_t count = bytes.size() / 2;
  if (count > MAX_CHUNK_SAMPLES) return fail("audio chunk too long");
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    auto low = static_cast<unsigned char>(bytes[2 * i]);
    auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    auto value = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  return samples;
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
  (void)state;
  const std::string* given = json::text_member(request, "type");
  std::string_view type = given ? std::string_view(*given) : std::string_view();
  if (type == "ping") return ping();
  if (type == "save") return save(request);
  if (type == "summarize") return summarize(request);
  if (type == "heartbeat") return heartbeat();
  return fail("unknown message type " + quoted(type));
}

}  // namespace duvuzav::native
