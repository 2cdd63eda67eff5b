/*
 * Turns a page's named call with JSON arguments into one command run and one text answer. A static
 * table maps each command name to a lambda and to where it runs: `main` commands run inline on the
 * caller's thread, while `task` and `blocking` ones are handed as copied work to the Shell's
 * runtime, whose `Runtime::threads` executors start a detached named thread per call. Each command
 * reads its arguments through `Args`, which rejects a missing or mistyped key with a message
 * before any store, cloud, speech or updater call is made. Results become compact JSON text, or
 * `null` for commands with nothing to return, and `run_and_respond` makes sure each call gets a
 * response even when its command throws.
 */
#include "app/dispatcher.h"

#include <exception>
#include <format>
#include <map>

#include "cloud/cli.h"
#include "cloud/commands.h"
#include "cloud/google_sign_in.h"
#include "cloud/links.h"
#include "cloud/routing.h"
#include "cloud/sync_soon.h"
#include "cloud/workspace_sync.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/version.h"
#include "core/windows.h"
#include "recording/detector.h"
#include "recording/session.h"
#include "speech/model_catalog.h"
#include "speech/model_download.h"
#include "speech/upload.h"
#include "speech/whisper_context.h"
#include "store/data_dir.h"
#include "store/listing.h"
#include "store/meetings.h"
#include "store/settings.h"
#include "updater/feed.h"
#include "updater/install.h"

namespace duvuzav::app {
namespace {

// Seconds passed to `cloud::sync_soon` after a meeting is saved or deleted.
constexpr uint64_t SYNC_AFTER_EDIT_SECS = 10;

// The named arguments of one call. A missing key, a null where a value is required or a value of the
// wrong type rejects the call before its command runs.
class Args {
 public:
  // Only a view of the command name and a reference to the JSON object are kept, so both must
  // outlive the `Args`; in `run_and_respond` it is a temporary that lives just for `command.run`.
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  Result<std::string> text(std::string_view key) const {
    // `TRY` returns the missing-key error at once; null counts as missing, so `{"id": null}` for
    // get_meeting gives "command get_meeting missing required key id".
    const Json* value = TRY(required(key));
    if (!value->is_string()) return wrong_type(key, "a string");
    return value->get<std::string>();
  }
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const Json* value = json::member(object_, key);
    // Absent and null both give an empty optional; only a present value of another type fails,
    // e.g. `{"meetingId": 5}` is rejected with "expected a string or null".
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return wrong_type(key, "a string or null");
    return std::optional<std::string>(value->get<std::string>());
  }
  Result<bool> boolean(std::string_view key) const {
    const Json* value = TRY(required(key));
    if (!value->is_boolean()) return wrong_type(key, "a boolean");
    return value->get<bool>();
  }
  Result<std::optional<bool>> optional_boolean(std::string_view key) const {
    const Json* value = json::member(object_, key);
    if (!value || value->is_null()) return std::optional<bool>();
    if (!value->is_boolean()) return wrong_type(key, "a boolean or null");
    return std::optional<bool>(value->get<bool>());
  }
  // Any JSON value, null included, passed on unchanged.
  Result<Json> value(std::string_view key) const {
    // Unlike `required`, a null is accepted here: only an absent key fails, so `{"meeting": null}`
    // reaches the command as null.
    const Json* value = json::member(object_, key);
    if (!value) return missing(key);
    return *value;
  }
  Result<store::Settings> settings(std::string_view key) const {
    const Json* value = TRY(required(key));
    // Parsing is left to `store::settings_from_json`; its full error text is wrapped with the key
    // and the command name.
    auto settings = store::settings_from_json(*value);
    if (!settings) return fail(std::format("invalid args `{}` for command `{}`: {}", key, command_, settings.error().full()));
    return settings;
  }

 private:
  Result<const Json*> required(std::string_view key) const {
    const Json* value = json::member(object_, key);
    if (!value || value->is_null()) return missing(key);
    return value;
  }
  std::unexpected<Error> missing(std::string_view key) const {
    return fail(std::format("command {} missing required key {}", command_, key));
  }
  std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected) const {
    return fail(std::format("invalid args `{}` for command `{}`: expected {}", key, command_, expected));
  }

  std::string_view command_;
  const Json& object_;
};

// Results: JSON text, keeping the field order of records.
template <class Value>
Answer answer(const Value& value) {
  // `Json` and `OrderedJson` are serialised as they are; any other value is first converted to
  // `OrderedJson`, which keeps the order in which fields were added.
  if constexpr (std::is_same_v<Value, Json> || std::is_same_v<Value, OrderedJson>)
    return json::compact(value);
  else
    return json::compact(OrderedJson(value));
}
// The answer of commands that succeed with nothing to return: the JSON literal null as text.
Answer null_answer() { return std::string("null"); }

// For a download's progress events when there are no windows.
struct NoWindows : AppHandle {
  // Drops every event, so `download_model` has an `AppHandle` to report to even when `shell.app`
  // is null.
  void emit_text(std::string_view, std::string_view, std::optional<std::string>) override {}
};

template <class Value>
Answer answer(const Result<Value>& result) {
  // A failure becomes a rejection carrying only the error's message; a `void` success becomes
  // null, any other value its JSON text.
  if (!result) return std::unexpected(err(result.error()));
  if constexpr (std::is_void_v<Value>)
    return null_answer();
  else
    return answer(*result);
}

// Argument errors are rejections with their own text.
#define ARG(expr)                                                       \
  ({                                                                    \
    auto argument_ = (expr);                                            \
    if (!argument_) return std::unexpected(argument_.error().message()); \
    std::move(*argument_);                                              \
  })

// `main` runs on the thread that called `dispatch`; `task` and `blocking` run on
// `shell.runtime.task` and `shell.runtime.blocking` respectively.
enum class Runs { main, task, blocking };

struct Command {
  Runs runs;
  std::function<Answer(const Shell&, const Args&)> run;
};

Answer get_meeting(const Args& args) {
  // `ARG` is a statement expression: on a bad argument it returns from this function with the
  // argument's own message as the rejection; otherwise it yields the value.
  auto id = ARG(args.text("id"));
  auto found = store::get_meeting_text(id);
  if (!found) return std::unexpected(err(found.error()));
  // An unknown id answers null rather than failing; a found meeting is already JSON text and is
  // returned as it is.
  return *found ? std::move(**found) : null_answer();
}

Answer save_meeting(const Args& args) {
  auto meeting = ARG(args.value("meeting"));
  if (auto saved = store::save_meeting(meeting); !saved) return std::unexpected(err(saved.error()));
  // Only reached after a successful save; a failed save returns above without asking for a sync.
  cloud::sync_soon(SYNC_AFTER_EDIT_SECS);
  return null_answer();
}

Answer delete_meeting(const Args& args) {
  auto id = ARG(args.text("id"));
  if (auto deleted = store::delete_meeting(id); !deleted) return std::unexpected(err(deleted.error()));
  cloud::sync_soon(SYNC_AFTER_EDIT_SECS);
  return null_answer();
}

// The list the main window shows: each kept meeting without its lines (store/listing.h).
Answer list_meetings() {
  auto list = store::list_listings();
  if (!list) return std::unexpected(err(list.error()));
  // The listings' JSON array text is the answer itself, with no further conversion.
  return store::json_array(*list);
}

// {id: number of matches} of the meetings where the query occurs.
Answer search_meetings(const Args& args) {
  auto query = ARG(args.text("query"));
  auto hits = store::search_meetings(query);
  if (!hits) return std::unexpected(err(hits.error()));
  Json found = Json::object();
  // `value(id, 0)` gives 0 on an id's first hit, so repeated ids are summed: hits (a, 2) and (a,
  // 3) give `{"a": 5}`.
  for (const auto& hit : *hits) found[hit.id] = found.value(hit.id, uint64_t{0}) + hit.matches;
  return answer(found);
}

Answer save_settings(const Shell& shell, const Args& args) {
  auto settings = ARG(args.settings("settings"));
  if (auto saved = store::save_settings(settings); !saved) return std::unexpected(err(saved.error()));
  // The saved theme is sent to the pages as a "theme" event; with no windows the settings are
  // still saved and only the event is skipped.
  if (shell.app) shell.app->emit("theme", Json(settings.theme));
  return null_answer();
}

Answer system_info() {
  OrderedJson info;
  // The data folder's path goes through `text::sanitize` before it reaches the page.
  info["dataDir"] = text::sanitize(store::data_dir().string());
  // Only a graphics card the speech library can use; with none the page suggests one.
  info["gpu"] = transcribe::has_gpu();
  info["whisper"] = transcribe::system_info();
  // The settings hint says the English model is still to be downloaded only while it is.
  info["englishModel"] = model::english_ready();
  return answer(info);
}

const std::map<std::string, Command, std::less<>>& commands() {
  using S = const Shell&;
  using A = const Args&;
  // A function-local static, built once on the first call; `std::less<>` lets `find` take a
  // `string_view` without building a `std::string`.
  static const std::map<std::string, Command, std::less<>> table = {
      {"get_live", {Runs::main, [](S shell, A) { return answer(session::to_json(session::get_live(*shell.state))); }}},
      {"start_recording", {Runs::main, [](S shell, A) -> Answer {
                             auto started = session::start_recording(shell.app, *shell.state);
                             // The session's error is passed on unchanged instead of going through
                             // `err`.
                             if (!started) return std::unexpected(started.error());  // already the display text
                             return answer(session::to_json(*started));
                           }}},
      {"stop_recording", {Runs::blocking, [](S shell, A) -> Answer {
                            auto stopped = session::stop_session(shell.app, *shell.state);
                            // An empty result from `stop_session` answers null; otherwise its
                            // value is sent as JSON.
                            return stopped ? answer(Json(*stopped)) : null_answer();
                          }}},
      {"dismiss_prompt", {Runs::main, [](S shell, A) {
                            if (shell.app && shell.state) detect::dismiss_prompt(*shell.app, *shell.state);
                            return null_answer();
                          }}},
      {"show_live_window", {Runs::main, [](S shell, A) {
                              if (shell.app) show_live_window(*shell.app);
                              return null_answer();
                            }}},
      {"show_main", {Runs::main, [](S shell, A args) -> Answer {
                       auto id = ARG(args.optional_text("meetingId"));
                       if (shell.app) show_main(*shell.app, id);
                       return null_answer();
                     }}},
      {"open_url", {Runs::main, [](S, A args) -> Answer {
                      auto url = ARG(args.text("url"));
                      return answer(cloud::open_in_browser(url));
                    }}},
      {"get_meeting", {Runs::main, [](S, A args) { return get_meeting(args); }}},
      {"save_meeting", {Runs::main, [](S, A args) { return save_meeting(args); }}},
      {"delete_meeting", {Runs::main, [](S, A args) { return delete_meeting(args); }}},
      {"list_meetings", {Runs::main, [](S, A) { return list_meetings(); }}},
      {"search_meetings", {Runs::main, [](S, A args) { return search_meetings(args); }}},
      {"get_settings", {Runs::main, [](S, A) { return answer(store::to_json(store::get_settings())); }}},
      {"save_settings", {Runs::main, [](S shell, A args) { return save_settings(shell, args); }}},
      {"system_info", {Runs::main, [](S, A) { return system_info(); }}},
      {"cloud_status", {Runs::main, [](S, A) { return answer(OrderedJson(cloud::cloud_status())); }}},
      {"app_version", {Runs::main, [](S, A) { return answer(Json(VERSION)); }}},
      {"list_models", {Runs::main, [](S, A) { return answer(model::to_json(model::list())); }}},
      {"download_model", {Runs::task, [](S shell, A args) -> Answer {
                            auto id = ARG(args.text("id"));
                            NoWindows none;
                            // `none` lives on this thread's stack for the whole download, which
                            // finishes before the lambda returns.
                            return answer(model::download_model(id, shell.app ? *shell.app : none));
                          }}},
      {"transcribe_pcm", {Runs::blocking, [](S, A args) -> Answer {
                            auto pcm = ARG(args.text("pcm"));
                            auto prompt = ARG(args.text("prompt"));
                            auto lang = ARG(args.text("lang"));
                            // Arguments are read in order, so the first bad one (here `pcm` before
                            // `prompt` and `lang`) decides the rejection text.
                            return answer(upload::transcribe_pcm(pcm, prompt, lang));
                          }}},
      {"detect_cli", {Runs::main, [](S, A) { return answer(OrderedJson(cli::available())); }}},
      {"summarize_cli", {Runs::blocking, [](S, A args) -> Answer {
                           auto engine = ARG(args.text("engine"));
                           auto system = ARG(args.text("system"));
                           auto user = ARG(args.text("user"));
                           return answer(cloud::summarize_cli(engine, system, user));
                         }}},
      {"cloud_summarize", {Runs::task, [](S, A args) -> Answer {
                             auto text = ARG(args.text("meetingText"));
                             auto format = ARG(args.optional_text("format"));
                             return answer(cloud::cloud_summarize(text, format));
                           }}},
      {"cloud_ask", {Runs::task, [](S, A args) -> Answer {
                       auto context = ARG(args.text("context"));
                       auto question = ARG(args.text("question"));
                       auto lang = ARG(args.text("lang"));
                       auto mode = ARG(args.optional_text("mode"));
                       return answer(cloud::cloud_ask(context, question, lang, mode));
                     }}},
      {"cloud_actions", {Runs::task, [](S, A) { return answer(cloud::cloud_actions()); }}},
      {"cloud_action_save", {Runs::task, [](S, A args) -> Answer {
                               auto action = ARG(args.value("action"));
                               return answer(cloud::cloud_action_save(action));
                             }}},
      {"cloud_action_delete", {Runs::task, [](S, A args) -> Answer {
                                 auto id = ARG(args.text("id"));
                                 return answer(cloud::cloud_action_delete(id));
                               }}},
      {"cloud_share", {Runs::task, [](S, A args) -> Answer {
                         auto share = ARG(args.value("share"));
                         return answer(cloud::cloud_share(share));
                       }}},
      {"cloud_shares", {Runs::task, [](S, A) { return answer(cloud::cloud_shares()); }}},
      {"cloud_unshare", {Runs::task, [](S, A args) -> Answer {
                           auto id = ARG(args.text("id"));
                           return answer(cloud::cloud_unshare(id));
                         }}},
      {"cloud_account", {Runs::task, [](S, A) { return answer(cloud::cloud_account()); }}},
      {"cloud_set_name", {Runs::task, [](S, A args) -> Answer {
                            auto name = ARG(args.text("name"));
                            return answer(cloud::cloud_set_name(name));
                          }}},
      {"cloud_auth_options", {Runs::task, [](S, A) { return answer(cloud::cloud_auth_options()); }}},
      {"cloud_send_code", {Runs::task, [](S, A args) -> Answer {
                             auto email = ARG(args.text("email"));
                             return answer(cloud::cloud_send_code(email));
                           }}},
      {"cloud_verify", {Runs::task, [](S, A args) -> Answer {
                          auto email = ARG(args.text("email"));
                          auto code = ARG(args.text("code"));
                          return answer(cloud::cloud_verify(email, code));
                        }}},
      {"cloud_google_sign_in", {Runs::task, [](S, A) { return answer(cloud::cloud_google_sign_in()); }}},
      {"cloud_google_cancel", {Runs::main, [](S, A) {
                                 cloud::cloud_google_cancel();
                                 return null_answer();
                               }}},
      {"cloud_sign_out", {Runs::task, [](S, A) { return answer(cloud::cloud_sign_out()); }}},
      {"cloud_workspace_sync", {Runs::task, [](S, A args) -> Answer {
                                  auto enabled = ARG(args.boolean("enabled"));
                                  // `enabled` must be a boolean, while `deleteCloud` may be absent
                                  // or null and then arrives as an empty optional.
                                  auto delete_cloud = ARG(args.optional_boolean("deleteCloud"));
                                  return answer(cloud::cloud_workspace_sync(enabled, delete_cloud));
                                }}},
      {"cloud_sync_now", {Runs::task, [](S, A) { return answer(cloud::cloud_sync_now()); }}},
      {"update_check", {Runs::task, [](S, A) -> Answer {
                          auto info = updater::update_check();
                          if (!info) return std::unexpected(err(info.error()));
                          return answer(info->to_json());
                        }}},
      {"update_install", {Runs::task, [](S shell, A) { return answer(updater::update_install(shell.app)); }}},
  };
  // A reference to the static table; `dispatch` keeps `Command` references into it across threads,
  // which holds because it is never changed.
  return table;
}

// Runs the command and answers once, also when it fails unexpectedly (the failure is then recorded by
// the thread that ran it, like any other).
void run_and_respond(const Command& command, const Shell& shell, std::string_view name, const Json& args,
                     const Responder& respond) {
  try {
    // `Args` wraps the caller's JSON without copying it; for queued commands that JSON is the copy
    // held by the work lambda.
    respond(command.run(shell, Args(name, args)));
  } catch (const std::exception& failure) {
    // The rejection is sent before the rethrow, so the page gets an answer even though the
    // exception then goes on to whatever runs this thread.
    respond(std::unexpected(std::format("command {} failed: {}", name, failure.what())));
    throw;
  }
}

}  // namespace

Runtime Runtime::threads() {
  // Each piece of work gets a new thread under the given name, detached at once; nothing waits for
  // or joins it.
  auto detached = [](const char* name) {
    return [name](std::function<void()> work) { spawn(name, std::move(work)).detach(); };
  };
  // Two executors whose threads are named "command" and "command-blocking".
  return {detached("command"), detached("command-blocking")};
}

// Only the message text of an error reaches the page.
std::string err(const Error& error) { return error.message(); }

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  // A `std::map` iterates in key order, so the names come out sorted.
  for (const auto& [name, command] : commands()) names.push_back(name);
  return names;
}

bool dispatch(const Shell& shell, std::string_view name, const Json& args, Responder respond) {
  auto found = commands().find(name);
  // An unknown name returns false without calling `respond`; what then happens to the call is up
  // to the caller.
  if (found == commands().end()) return false;
  const Command& command = found->second;
  if (command.runs == Runs::main) {
    // Runs synchronously, so the response is sent before `dispatch` returns.
    run_and_respond(command, shell, name, args, respond);
    return true;
  }
  // The work runs after `dispatch` has returned, so the name (a view the caller owns), the
  // arguments and the Shell are copied and `respond` is moved in; `command` is held by reference,
  // which is sound because it lives in the static table.
  auto work = [&command, shell, name = std::string(name), args, respond = std::move(respond)] {
    run_and_respond(command, shell, name, args, respond);
  };
  (command.runs == Runs::task ? shell.runtime.task : shell.runtime.blocking)(std::move(work));
  return true;
}

}  // namespace duvuzav::app
