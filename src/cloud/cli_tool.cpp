// Developer command-line tools of the local AI engines.
#include <chrono>
#include <cstdio>
#include <format>

#include "cloud/cli.h"
#include "core/files.h"
#include "core/text.h"
#include "core/tool.h"
#include "store/data_dir.h"

namespace duvuzav::cli {

// The only system prompt `--summarize-cli` sends; the prompt file's text goes in as the user
// prompt.
const char* const SUMMARIZE_TOOL_SYSTEM = "สรุปการประชุมนี้เป็นภาษาไทย มีหัวข้อ ## ภาพรวม และ ## สิ่งที่ต้องทำต่อ (checkbox)";

void summarize_cli_tool(const std::vector<std::string>& args) {
  // Positions 0 and 1 are the program and the flag, so the engine is args[2] and the prompt path
  // args[3]; a list with the engine but no path gets the shorter message.
  if (args.size() < 3) tool::fatal("usage: --summarize-cli <engine> <prompt.txt>");
  if (args.size() < 4) tool::fatal("prompt file");
  auto folder = tool::require_data_env();
  tool::must(store::init_with_dir(folder), "init store");
  auto prompt = tool::must(files::read(args[3]), "read prompt");
  // The prompt is rejected before any tool starts when its bytes are not valid UTF-8.
  if (!text::is_valid(prompt)) tool::fatal("read prompt: stream did not contain valid UTF-8");
  // Timing covers only summarize, so store setup and the file read are left out; 12.34 s prints as
  // "--- 12.3s".
  auto started = std::chrono::steady_clock::now();
  auto answer = tool::check(summarize(args[2], SUMMARIZE_TOOL_SYSTEM, prompt));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::fputs(std::format("{}\n--- {:.1f}s\n", answer, took.count()).c_str(), stdout);
  std::fflush(stdout);
}

std::string detect_line(const Available& available) {
  return std::format("claude cli: {} · codex cli: {}\n", available.claude, available.codex);
}

void print_detect_line() {
  std::fputs(detect_line(available()).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace duvuzav::cli
