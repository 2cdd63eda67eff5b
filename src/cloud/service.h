// The AI side of the service: summaries and answers, saved AI actions, share links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud {

// A summary or an answer.
struct Reply {
  std::string text;   // Markdown
  std::string model;  // display label of the model that wrote it
};

// Fields in their order (text, model); a Json object sorts them.
template <class J>
void to_json(J& out, const Reply& reply) {
  out = J::object();
  out["text"] = reply.text;
  out["model"] = reply.model;
}

// The strict reader: an object with both members as text (others ignored).
Result<Reply> read_reply(const Json& value);

// The language sent with a summary: the text after the first "<transcript>" (up to a second one, or
// to the end), or the whole text when it holds none.
std::string_view summary_language_text(std::string_view transcript);

// POST /summarize {format (default "general"), lang, transcript}.
Result<Reply> summarize(std::string_view transcript, const std::optional<std::string>& format);
// POST /ask {context, lang, mode (only when given), question}.
Result<Reply> ask(std::string_view context, std::string_view question, std::string_view lang,
                  const std::optional<std::string>& mode);

// The service's answers, passed on as they come.
Result<Json> actions();
Result<Json> action_save(Json action);
Result<void> action_delete(std::string_view id);
Result<Json> share(Json share);
Result<Json> shares();
Result<void> unshare(std::string_view id);

}  // namespace duvuzav::cloud
