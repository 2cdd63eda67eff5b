// Hooks through which a test drives the real program from outside, as a page or a model host would.
// Each is off unless its environment variable is set, and only tests set them:
//   DUVUZAV_TEST_MODEL_HOST  a base address (a loopback server) in place of the model host;
//   DUVUZAV_TEST_DECODE_HOLD milliseconds that every live decode of a recording waits before it
//                            runs, as on a machine too busy to keep up;
//   DUVUZAV_TEST_HOLD_STOPS  any value: every stop of a recording waits for good as it is about to
//                            stop the capture ("[test] stop held"), as when the sound server never
//                            answers;
//   DUVUZAV_TEST_ANSWER      "<event>=<command>[,<command>...]": whenever the native side sends
//                            <event> to the pages, the commands are called in turn as a page calls
//                            them (no arguments).
//   DUVUZAV_TEST_LIVE_PANEL  a folder: whenever a meeting is detected, the live window's page is used
//                            as its user would. Once its meeting-found panel shows, the panel's
//                            visible text is logged ("[test] live panel: ...", its lines joined by
//                            " | "), the window's page is saved as live-panel.png in the folder and the
//                            panel's start button is clicked; once the page shows the recording, its
//                            header is logged ("[test] live recording: ...") and saved as
//                            live-recording.png. Whatever fails is logged ("[test] live panel failed: ...").
//   DUVUZAV_TEST_HOLD_REFINE a file: a post-meeting refine that has told the pages of progress past 0
//                            waits there while the file exists ("[test] refine held" and
//                            "[test] refine released" in the log), so a test can use the pages
//                            while a refine runs.
//   DUVUZAV_TEST_PING        milliseconds: that often a script is called in each window's page, as the
//                            native side calls into the pages; each answer is logged ("[test] ping
//                            main answered") and each failure ("[test] ping main failed: ..."), until
//                            the shell has closed the window.
// With the answer, live panel or refine hook, every event sent to the pages and every answer is logged
// ("[test] ...").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"

namespace duvuzav::app {

// The process-wide hooks (the model host); before any mode runs.
void install_test_hooks();

// The shell whose events the hooks see; the shell itself when they are off. The live panel hook
// looks at the pages through the shell's application handle, the windowing shell.
Shell with_test_hooks(Shell shell);

// "<event>=<command>,..." read into its parts; false for any other text.
struct TestAnswer {
  std::string event;
  std::vector<std::string> commands;
};
std::optional<TestAnswer> parse_test_answer(std::string_view text);

}  // namespace duvuzav::app
