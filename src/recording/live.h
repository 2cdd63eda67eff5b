// What a running recording publishes: its status, the snapshot the pages read, the worker's event
// sink, and the small helpers shared with the session (the clock, base-36 ids).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"
#include "store/meetings.h"

namespace duvuzav::session {

inline constexpr std::string_view LOADING = "loading";
inline constexpr std::string_view LISTENING = "listening";
inline constexpr std::string_view FAILED = "error";

inline constexpr std::string_view LOADING_MESSAGE = "กำลังโหลดโมเดลถอดเสียง…";
inline constexpr std::string_view LISTENING_MESSAGE = "กำลังฟัง";
inline constexpr std::string_view GAME_PAUSE_MESSAGE = "พักถอดข้อความสดระหว่างเล่นเกม (ยังอัดเสียงอยู่)";
// While a track file cannot be written; the transcript goes on.
inline constexpr std::string_view TRACKS_UNWRITTEN_MESSAGE = "บันทึกไฟล์เสียงไม่ได้ พื้นที่ดิสก์อาจเต็ม (ยังจดข้อความอยู่)";
// Added to the listening message while the meeting is followed in English.
inline constexpr std::string_view ENGLISH_MARK = " · English";

struct LiveStatus {
  std::string message;
  std::string state = std::string(LOADING);  // "loading", "listening" or "error"
};
// {"state", "message"}, in this order.
OrderedJson to_json(const LiveStatus& status);

// The status of one recording, shared by the session thread, the worker and the commands.
struct StatusCell {
  std::mutex lock;
  LiveStatus value{std::string(LOADING_MESSAGE), std::string(LOADING)};

  LiveStatus get();
};

// The accepted lines of one recording, shared by the worker and the commands that read them.
struct Entries {
  std::mutex lock;
  std::vector<store::Entry> list;
  // The program ends: the worker decodes nothing more (what it has not reached stays in the tracks,
  // for the next start).
  std::atomic<bool> hurry{false};
  // Under the lock: the stop has stored the lines without waiting any longer for the worker, which
  // adds no line after it.
  bool closed = false;
};
using EntriesPtr = std::shared_ptr<Entries>;

// A snapshot of the running recording, sent as is (fields in this order).
struct LiveInfo {
  std::string meetingId;
  uint64_t startedAt = 0;
  std::string label;
  std::vector<store::Entry> entries;
  LiveStatus status;
};
OrderedJson to_json(const LiveInfo& info);

// The end of a listening message that names the devices giving nothing: " (" + the warnings joined
// with "; " + ")", or nothing without warnings.
std::string warnings_suffix(const std::vector<std::string>& warnings);

// Replaces the status under the cell's lock, then (lock released) sends "live-status" to every window
// when there are windows.
void set_status(AppHandle* app, StatusCell& cell, std::string_view state, std::string_view message);

// The worker's event sink. With an application handle events go to every window; without one (the
// developer replay) they are printed on stdout as "<event>: <payload JSON>".
struct Live {
  AppHandlePtr app;

  void emit(std::string_view event, const OrderedJson& payload) const;
  void emit(std::string_view event, const Json& payload) const;
  // A change of the status: "live-status" with windows, "status: <message>" without.
  void status(StatusCell& cell, std::string_view state, std::string_view message) const;
  // The same in the state "listening".
  void listening(StatusCell& cell, std::string_view message) const { status(cell, LISTENING, message); }
};

// Wall-clock milliseconds since the Unix epoch; 0 before it.
uint64_t now_ms();
// Lower-case base 36, most significant digit first, "0" for 0.
std::string radix36(uint64_t value);

// Starts the background download of the English model unless this process started it before.
void fetch_english_once();

}  // namespace duvuzav::session
