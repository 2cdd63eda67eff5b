/*
 * Wraps each service endpoint in one function, every one going through authed, so each needs a
 * stored session and fails without sending anything when there is none. Summaries and answers
 * build a JSON body and read the answer strictly as a Reply. The action and share functions pass
 * their bodies and the answers through unchanged.
 */
#include "cloud/service.h"

#include "cloud/links.h"
#include "cloud/reader.h"
#include "cloud/request.h"

namespace duvuzav::cloud {

Result<Reply> read_reply(const Json& value) {
  TRY(reader::expect_object(value, "Reply"));
  std::optional<std::string> text, model;
  // A member of the wrong type fails at once, in iteration order, before any missing-field check.
  for (const auto& [key, member] : value.items()) {
    if (key == "text")
      text = TRY(reader::as_string(member));
    else if (key == "model")
      model = TRY(reader::as_string(member));
  }
  // text is checked before model, so an answer lacking both reports "missing field `text`".
  if (!text) return fail(reader::missing_field("text"));
  if (!model) return fail(reader::missing_field("model"));
  return Reply{std::move(*text), std::move(*model)};
}

std::string_view summary_language_text(std::string_view transcript) {
  constexpr std::string_view tag = "<transcript>";
  auto open = transcript.find(tag);
  if (open == std::string_view::npos) return transcript;
  auto start = open + tag.size();
  // For "x<transcript>ab<transcript>c" the result is "ab". The closing "</transcript>" does not
  // match the tag, so with a single block the text runs to the end.
  auto next = transcript.find(tag, start);
  return transcript.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
}

Result<Reply> summarize(std::string_view transcript, const std::optional<std::string>& format) {
  Json body = {
      {"format", format.value_or("general")},
      {"lang", text_language(summary_language_text(transcript))},
      {"transcript", std::string(transcript)},
  };
  Json answer = TRY(authed("POST", "/summarize", std::move(body)));
  return read_reply(answer);
}

Result<Reply> ask(std::string_view context, std::string_view question, std::string_view lang,
                  const std::optional<std::string>& mode) {
  Json body = {
      {"context", std::string(context)},
      {"lang", std::string(lang)},
      {"question", std::string(question)},
  };
  if (mode) body["mode"] = *mode;
  Json answer = TRY(authed("POST", "/ask", std::move(body)));
  return read_reply(answer);
}

Result<Json> actions() { return authed("GET", "/actions", std::nullopt); }

Result<Json> action_save(Json action) { return authed("POST", "/actions", std::move(action)); }

Result<void> action_delete(std::string_view id) {
  // The answer's body is discarded; only a failure is passed on.
  TRY(authed("POST", "/actions/delete", Json{{"id", std::string(id)}}));
  return {};
}

Result<Json> share(Json share) { return authed("POST", "/shares", std::move(share)); }

Result<Json> shares() { return authed("GET", "/shares", std::nullopt); }

Result<void> unshare(std::string_view id) {
  TRY(authed("POST", "/shares/delete", Json{{"id", std::string(id)}}));
  return {};
}

}  // namespace duvuzav::cloud
