#include "app/test_hooks.h"

#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "speech/model_catalog.h"

namespace duvuzav::app {
namespace {

constexpr size_t LOGGED_PAYLOAD = 300;  // characters of a payload in the log

// Passes everything on to the shell and tells the hook about each event first.
struct AnsweringHandle final : AppHandle {
  AppHandlePtr inner;
  std::function<void(std::string_view event, const std::optional<std::string>& payload)> seen;

  void emit_text(std::string_view window, std::string_view event, std::optional<std::string> payload) override {
    seen(event, payload);
    inner->emit_text(window, event, std::move(payload));
  }
  bool has_window(std::string_view label) override { return inner->has_window(label); }
  void show_window(std::string_view label) override { inner->show_window(label); }
  void hide_window(std::string_view label) override { inner->hide_window(label); }
  void unminimize_window(std::string_view label) override { inner->unminimize_window(label); }
  void focus_window(std::string_view label) override { inner->focus_window(label); }
  void move_window(std::string_view label, int x, int y) override { inner->move_window(label, x, y); }
  std::optional<bool> window_visible(std::string_view label) override { return inner->window_visible(label); }
  std::optional<Size> window_outer_size(std::string_view label) override { return inner->window_outer_size(label); }
  std::optional<Rect> primary_work_area() override { return inner->primary_work_area(); }
};

std::string shortened(std::string_view text) {
  return text::char_count(text) > LOGGED_PAYLOAD ? text::take_chars(text, LOGGED_PAYLOAD) + "…" : std::string(text);
}

}  // namespace

void install_test_hooks() {
  if (const char* host = std::getenv("DUVUZAV_TEST_MODEL_HOST"); host && *host) model::test_hooks::set_host(host);
}

std::optional<TestAnswer> parse_test_answer(std::string_view text) {
  auto equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  TestAnswer answer{std::string(text.substr(0, equals)), {}};
  for (std::string_view rest = text.substr(equals + 1); !rest.empty();) {
    auto comma = rest.find(',');
    std::string_view command = rest.substr(0, comma);
    if (command.empty()) return std::nullopt;
    answer.commands.emplace_back(command);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (comma != std::string_view::npos && rest.empty()) return std::nullopt;
  }
  if (answer.commands.empty()) return std::nullopt;
  return answer;
}

Shell with_test_hooks(Shell shell) {
  const char* value = std::getenv("DUVUZAV_TEST_ANSWER");
  if (!value) return shell;
  auto answer = parse_test_answer(value);
  if (!answer) {
    log("[test] DUVUZAV_TEST_ANSWER is not <event>=<command>[,<command>...]: {}", value);
    return shell;
  }
  auto handle = std::make_shared<AnsweringHandle>();
  handle->inner = shell.app;
  Shell hooked = shell;
  hooked.app = handle;
  // The handle lives as long as the process, so the shell it answers through may hold it.
  handle->seen = [hooked, answer = *answer](std::string_view event, const std::optional<std::string>& payload) {
    log("[test] event {} {}", event, payload ? shortened(*payload) : "-");
    if (event != answer.event) return;
    // Like a page: later, not inside the sender's call.
    spawn("test-answer", [hooked, commands = answer.commands] {
      for (const auto& command : commands) {
        bool known = dispatch(hooked, command, Json::object(), [command](Answer result) {
          log("[test] {} {}: {}", command, result ? "answered" : "refused", shortened(result ? *result : result.error()));
        });
        if (!known) log("[test] {} refused: unknown command", command);
      }
    }).detach();
  };
  return hooked;
}

}  // namespace duvuzav::app
