// Which engine answers a prompt: the cloud service by the prompt's shape (a summary, a question about
// one meeting, a question over all meetings), or a local AI tool by the engine setting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cli.h"
#include "cloud/service.h"
#include "core/result.h"

namespace duvuzav::cloud {

// What a prompt asks the service for. Views into the prompt.
struct Route {
  bool question = false;  // false: a summary of the whole prompt
  std::string_view context;
  std::string_view text;  // the question
  std::string_view lang;  // the language of the question's marker
  std::optional<std::string> mode;  // "all" for a question over many meetings
};

// The shape of a prompt as the main window builds it: a summary prompt ends with the transcript
// between "<transcript>" and "</transcript>" lines; a question adds a blank line, "คำถาม: " or
// "Question: " and the question after the last closing tag; a question over all meetings is made of
// "<meeting>" blocks instead.
Route route(std::string_view prompt);

// What a local tool is asked for by the same shape; its failures are worded after it.
cli::Purpose purpose(std::string_view prompt);

// The service's summary or answer for the prompt, as its shape asks. Blocks for the request.
Result<Reply> complete(std::string_view prompt);

// The `summarize_cli` command: engine "cloud" (exactly) answers through `complete` with `user` as the
// prompt; every other engine runs the local tool (which refuses engines it does not know), whose
// failure is worded as a question's when the prompt has a question's shape. Only the answer's text is
// returned. Blocks while the engine works.
Result<std::string> summarize_cli(const std::string& engine, const std::string& system, const std::string& user);

}  // namespace duvuzav::cloud
