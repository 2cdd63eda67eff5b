/*
 * Tests the model download tool: how its progress printer throttles lines, and how the download
 * command writes a named model into the data folder or reports an unknown name, run against a
 * local HTTP server.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "speech/model_catalog.h"
#include "speech/model_tool.h"
#include "support/fakes.h"
#include "support/http_server.h"

namespace duvuzav {
namespace {

TEST(ModelTool, PrintsAfterEachTenPercentOnly) {
  std::string out;
  // Percent is floored and printed only when at least 10 above the last printed one: 8.4 of 50
  // million is 16.8%, so "16%", and 8.4 million bytes shows as "8 MB", megabytes counted as
  // millions.
  auto progress = model::percent_printer([&](std::string_view line) { out += line; });
  const uint64_t total = 50'000'000;
  for (uint64_t received : {4'200'000ull, 8'400'000ull, 12'600'000ull, 16'800'000ull, 21'000'000ull, 50'000'000ull})
    progress(received, total);
  EXPECT_EQ(out, "16% (8 MB)\n33% (16 MB)\n100% (50 MB)\n");  // 8%, 25% and 42%: less than 10 above the last line

  out.clear();
  auto unknown_size = model::percent_printer([&](std::string_view line) { out += line; });
  // A total of 0 means the size is unknown, so nothing is printed.
  unknown_size(8'400'000, 0);
  EXPECT_EQ(out, "");
}

TEST(ModelTool, DownloadsIntoTheDataFolderOrReportsTheFailure) {
  test::ScopedEnv data("DUVUZAV_DATA", test::test_data_dir().string());
  test::clear_data_dir();
  test::HttpServer server([](const test::RecordedRequest&) {
    test::Reply reply;
    reply.body = std::string(3000, 'm');
    return reply;
  });
  // Downloads go to the local server until the host is reset, which happens at the end of this
  // test.
  model::test_hooks::set_host(server.url());

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(model::download_model_tool({"small"}), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The 3000-byte body is far under a megabyte, hence "0 MB" and a single 100% line.
  EXPECT_EQ(out, std::format("100% (0 MB)\nok: {} in 0s\n", model::path("small")->string()));
  EXPECT_TRUE(files::exists(*model::path("small")));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(model::download_model_tool({"nope"}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: unknown model nope\n");
  model::test_hooks::set_host(std::nullopt);
}

}  // namespace
}  // namespace duvuzav
