/*
 * Maps each `--cloud` subcommand to one cloud call and returns its JSON; cloud_tool sets up the
 * data folder first, then prints the result as one compact line. Operations with nothing to return
 * answer null. File arguments are read whole and must be valid UTF-8 before they are parsed or
 * sent.
 */
#include "cloud/dev_client.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "cloud/auth.h"
#include "cloud/google_sign_in.h"
#include "cloud/request.h"
#include "cloud/routing.h"
#include "cloud/service.h"
#include "cloud/session.h"
#include "cloud/workspace_sync.h"
#include "core/files.h"
#include "core/text.h"
#include "core/tool.h"
#include "store/data_dir.h"

namespace duvuzav::cloud {
namespace {

// Positions past the end give an empty text, so a missing argument reaches the cloud call as ""
// instead of failing here.
std::string argument(const std::vector<std::string>& args, size_t position) {
  return position < args.size() ? args[position] : std::string();
}

// The whole file as UTF-8 text.
Result<std::string> read_text(const std::string& path) {
  std::string bytes = TRY(files::read(std::filesystem::path(path)));
  if (!text::is_valid(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace

Result<Json> cloud_client(const std::vector<std::string>& args) {
  const std::string command = argument(args, 2);
  const std::string first = argument(args, 3);
  const std::string second = argument(args, 4);

  if (command == "me") return authed("GET", "/me", std::nullopt);
  if (command == "set-name") return authed("POST", "/account/name", Json{{"name", first}});
  if (command == "send-code") {
    TRY(send_code(first));
    return nullptr;
  }
  // verify and google print the whole Session as JSON, not only the address the page commands
  // return.
  if (command == "verify") return Json(TRY(verify(first, second)));
  if (command == "google") return Json(TRY(google_sign_in()));
  if (command == "sign-out") {
    sign_out();
    return nullptr;
  }
  if (command == "shares") return shares();
  if (command == "share") {
    std::string text = TRY(read_text(first));
    Json body = TRY(json::parse(text));
    return share(std::move(body));
  }
  if (command == "unshare") {
    TRY(unshare(first));
    return nullptr;
  }
  if (command == "sync-on") {
    // Turns syncing on while keeping the cloud copies (deleteCloud false); the service's answer is
    // dropped and null printed.
    TRY(authed("POST", "/workspace/sync", Json{{"deleteCloud", false}, {"enabled", true}}));
    return nullptr;
  }
  if (command == "sync") return Json(TRY(sync_meetings()));
  if (command == "summarize") {
    std::string prompt = TRY(read_text(first));
    return Json(TRY(complete(prompt)));
  }
  // Any other subcommand, including none at all, fails with the usage text.
  return fail(CLOUD_USAGE);
}

void cloud_tool(const std::vector<std::string>& args) {
  auto folder = tool::require_data_env();
  tool::must(store::init_with_dir(folder), "init store");
  // tool::check ends the process on an error, so the write below only happens on success.
  Json result = tool::check(cloud_client(args));
  std::string line = json::compact(result) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace duvuzav::cloud
