// Downloads of model files from the model host: streamed to "<file>.part", checked (announced
// length, SHA-256 where the program knows it), then renamed to the final name. A file under its final
// name is therefore always complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"

namespace duvuzav::model {

// The failure of a catalog model's download for want of a network (a host not found, a connection
// refused or timed out), as the user reads it.
inline constexpr std::string_view DOWNLOAD_WITHOUT_NETWORK =
    "ดาวน์โหลดไม่สำเร็จ: ต่อเซิร์ฟเวอร์ดาวน์โหลดไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่";

// (bytes received so far, announced size or 0): after each further 4 MiB, and once the announced
// size is reached.
using ProgressCallback = std::function<void(uint64_t received, uint64_t total)>;

// Payload of the "model-progress" event.
struct Progress {
  std::string id;
  uint64_t received = 0;
  uint64_t total = 0;
};
OrderedJson to_json(const Progress& progress);

// Downloads a catalog model unless its file is there already. Blocks until the transfer ends; a
// transfer that receives nothing for the stall time-out (60 s) fails. Two downloads of one file never
// run at once, also across processes: the later one waits for the earlier, then finds the file there
// (or tries again when the earlier one failed).
Result<void> download_with(std::string_view id, const ProgressCallback& progress);
// The same, reporting progress as "model-progress" events to every window.
Result<void> download(AppHandle& app, std::string_view id);

// The page command `download_model`: null on success; a failure's outermost message is shown.
Result<void> download_model(const std::string& id, AppHandle& app);

// Starts a background download of the English model when its file is missing and no such download
// runs in this process; a failure is logged, and a later call may try again.
void fetch_english_in_background();
// Whether the background English download runs.
bool english_fetch_running();

// The voice-activity model: downloaded (with the same length check) unless its file is there.
Result<void> fetch_vad();
// fetch_vad in the background; a failure is logged as "[vad] <message>".
void ensure_vad();

// Waits until every background download started so far has ended.
void wait_for_background();

// Hook for tests only: a shorter stall time-out (the default is 60 s).
namespace test_hooks {
void set_stall_timeout(std::chrono::seconds timeout);
}  // namespace test_hooks

}  // namespace duvuzav::model
