// Hostile input on the extension host's standard input: any bytes run through the frame reader, the
// JSON reader and the message handler, exactly as the host loop serves them. Every reply must be one
// well-formed frame holding a JSON object with a boolean `ok`.
//
// The handler works on a private data folder with no signed-in session and no local AI tools, so
// nothing leaves the process: summaries fail before any request, saves land in the private folder,
// transcriptions find no model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "native/frame.h"
#include "native/host.h"
#include "speech/model_catalog.h"
#include "speech/model_download.h"
#include "store/data_dir.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/duvuzav-host-fuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  static std::string root = folder;
  // Gone with the process (a replay of the seeds under the tests, or the end of a run).
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  ::setenv("DUVUZAV_DATA", (root + "/data").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("DUVUZAV_CLOUD_URL", "http://127.0.0.1:9", 1);
  if (!duvuzav::store::init_with_dir(root + "/data")) std::abort();
  // An English clip starts the English model's download while the model is missing: let it fail at
  // once on a closed local port instead of reaching out.
  duvuzav::model::test_hooks::set_host("http://127.0.0.1:9");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the input arrives: in pieces of 1 to 8 bytes, so every split of a
  // length field and a message is tried.
  size_t piece = (data[0] & 7) + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t at = 0;
  auto read = [&](char* buffer, size_t wanted) -> ptrdiff_t {
    size_t count = std::min({wanted, piece, input.size() - at});
    std::memcpy(buffer, input.data() + at, count);
    at += count;
    return static_cast<ptrdiff_t>(count);
  };
  auto write = [](std::string_view frame) {
    check(frame.size() >= 4);
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(frame[static_cast<size_t>(i)]);
    check(length == frame.size() - 4);
    auto reply = duvuzav::json::parse(frame.substr(4));
    check(reply.has_value() && reply->is_object());
    auto ok = reply->find("ok");
    check(ok != reply->end() && ok->is_boolean());
    if (!ok->get<bool>()) check(reply->contains("error") && (*reply)["error"].is_string());
    return true;
  };
  {
    duvuzav::native::HostState state;
    duvuzav::native::serve(state, read, write);
  }
  // A download the input started (the English model, for an English clip) ends before the next input,
  // and before the process does: a thread still running while the process ends would be its fault,
  // not the input's.
  duvuzav::model::wait_for_background();
  return 0;
}
