/*
 * Tells a summary prompt from a question by looking for a question marker after the last closing
 * tag. The prompt then goes to the service's summarize or ask, or for a local engine to
 * cli::summarize with the matching purpose.
 */
#include "cloud/routing.h"

#include "cloud/cli.h"
#include "core/text.h"

namespace duvuzav::cloud {
namespace {

constexpr std::string_view THAI_MARKER = "\n\nคำถาม: ";
constexpr std::string_view ENGLISH_MARKER = "\n\nQuestion: ";

}  // namespace

Route route(std::string_view prompt) {
  // Leading white space is skipped; a prompt opening with "<meeting>" is searched after
  // "</meeting>" instead.
  bool all = text::trim_start(prompt).starts_with("<meeting>");
  std::string_view closing = all ? "</meeting>" : "</transcript>";
  Route out;
  size_t tail = prompt.rfind(closing);
  if (tail == std::string_view::npos) return out;  // no tail, no marker: a summary

  std::string_view marker = THAI_MARKER;
  out.lang = "th";
  // The search starts at the last closing tag, so a marker inside the transcript is never taken.
  // For "…</transcript>\n\nQuestion: Who?" the first marker is not found, the English one is, lang
  // becomes "en", text "Who?", and context is everything before the blank line.
  size_t found = prompt.find(marker, tail);
  if (found == std::string_view::npos) {
    marker = ENGLISH_MARKER;
    out.lang = "en";
    found = prompt.find(marker, tail);
  }
  // A fresh Route drops the language already set, leaving a plain summary.
  if (found == std::string_view::npos) return Route{};
  out.question = true;
  out.context = prompt.substr(0, found);
  out.text = prompt.substr(found + marker.size());
  if (all) out.mode = "all";
  return out;
}

cli::Purpose purpose(std::string_view prompt) { return route(prompt).question ? cli::Purpose::question : cli::Purpose::summary; }

Result<Reply> complete(std::string_view prompt) {
  Route asked = route(prompt);
  if (asked.question) return ask(asked.context, asked.text, asked.lang, asked.mode);
  return summarize(prompt, std::nullopt);
}

Result<std::string> summarize_cli(const std::string& engine, const std::string& system, const std::string& user) {
  if (engine == "cloud") return TRY(complete(user)).text;
  return cli::summarize(engine, system, user, purpose(user));
}

}  // namespace duvuzav::cloud
