// The pages reach the native side only through named commands: the shell hands every call to
// `dispatch` with the command's name and its object of named arguments, and the call settles with the
// JSON text of the result or is rejected with a text.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"
#include "recording/app_state.h"

namespace duvuzav::app {

// The JSON text of a result, or the text of a rejection.
using Answer = std::expected<std::string, std::string>;
using Responder = std::function<void(Answer)>;

// Where commands that are not answered on the main thread run. The program runs each on a thread of
// its own; tests may run them in place.
struct Runtime {
  std::function<void(std::function<void()>)> task;
  std::function<void(std::function<void()>)> blocking;  // work that waits on a device, a tool or a recording
  static Runtime threads();
};

// What every command may use besides its arguments: the application handle and the shared state.
struct Shell {
  AppHandlePtr app;
  AppStatePtr state;
  Runtime runtime = Runtime::threads();
};

// False when `name` is not a command (exact, case-sensitive match): the shell rejects the call and
// nothing else happens. Otherwise `respond` is called exactly once: before `dispatch` returns for a
// main-thread command, later from the task for the others.
bool dispatch(const Shell& shell, std::string_view name, const Json& args, Responder respond);

// The names of every command, in name order.
std::vector<std::string> command_names();

// The text a page sees of a failure: the outermost message, without the causes below it.
std::string err(const Error& error);

}  // namespace duvuzav::app
