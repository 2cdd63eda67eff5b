/*
 * Backs the developer command that downloads one catalog model: it sets up the store from
 * DUVUZAV_DATA, then runs download_with with a callback from percent_printer that writes lines to
 * stdout.
 */
#include "speech/model_tool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <memory>

#include "core/crash.h"
#include "speech/model_catalog.h"
#include "store/data_dir.h"

namespace duvuzav::model {

ProgressCallback percent_printer(std::function<void(std::string_view line)> print) {
  // Shared so that every copy of the callback sees the same last percentage.
  auto last = std::make_shared<uint64_t>(0);
  return [print = std::move(print), last](uint64_t received, uint64_t total) {
    uint64_t percent = total == 0 ? 0 : received * 100 / total;
    // With a total of 1000, 95 bytes give 9% and print nothing, while 105 give 10%. An unknown
    // total stays at 0% and prints nothing.
    if (percent < *last + 10) return;
    *last = percent;
    print(std::format("{}% ({} MB)\n", percent, received / 1000000));
  };
}

int download_model_tool(const std::vector<std::string>& args) {
  if (args.empty()) crash::fatal("usage: --download-model <model-id>");
  const char* data = std::getenv("DUVUZAV_DATA");
  if (!data) crash::fatal("set DUVUZAV_DATA");
  if (auto ready = store::init_with_dir(data); !ready) crash::fatal("init store: " + ready.error().full());

  const std::string& id = args[0];
  auto start = std::chrono::steady_clock::now();
  auto done = download_with(id, percent_printer([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }));
  if (!done) {
    std::fprintf(stderr, "error: %s\n", done.error().full().c_str());
    return 1;
  }
  std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  auto file = path(id);
  std::fputs(std::format("ok: {} in {:.0f}s\n", file ? file->string() : std::string(), seconds.count()).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace duvuzav::model
