// Hooks through which a test drives the real program from outside, as a page or a model host would.
// Each is off unless its environment variable is set, and only tests set them:
//   DUVUZAV_TEST_MODEL_HOST  a base address (a loopback server) in place of the model host;
//   DUVUZAV_TEST_ANSWER      "<event>=<command>[,<command>...]": whenever the native side sends
//                            <event> to the pages, the commands are called in turn as a page calls
//                            them (no arguments). Every event sent to the pages and every answer is
//                            then logged ("[test] ...").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"

namespace duvuzav::app {

// The process-wide hooks (the model host); before any mode runs.
void install_test_hooks();

// The shell whose events the answer hook sees; the shell itself when the hook is off.
Shell with_test_hooks(Shell shell);

// "<event>=<command>,..." read into its parts; false for any other text.
struct TestAnswer {
  std::string event;
  std::vector<std::string> commands;
};
std::optional<TestAnswer> parse_test_answer(std::string_view text);

}  // namespace duvuzav::app
