// The write side of the updater: download the newer installer with progress, verify its signature,
// keep it in the updates folder, end the other running copies, start the installer and exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"

namespace duvuzav::updater {

inline constexpr std::string_view REFUSED_WHILE_RECORDING = "กำลังจดการประชุมอยู่ อัปเดตได้หลังจบการประชุม";
inline constexpr std::string_view UP_TO_DATE = "ใช้เวอร์ชันล่าสุดอยู่แล้ว";
inline constexpr std::string_view NO_PLATFORM_ENTRY = "ยังไม่มีเวอร์ชันใหม่สำหรับ Linux";
inline constexpr std::string_view DOWNLOAD_FAILED = "ดาวน์โหลดอัปเดตไม่สำเร็จ ตรวจอินเทอร์เน็ตแล้วลองใหม่";
inline constexpr std::string_view VERIFY_FAILED = "ไฟล์อัปเดตตรวจสอบไม่ผ่าน จึงไม่ได้ติดตั้ง ลองใหม่ภายหลัง";
inline constexpr std::string_view SAVE_FAILED = "บันทึกไฟล์อัปเดตไม่ได้";
inline constexpr std::string_view START_FAILED = "เปิดตัวติดตั้งไม่ได้";

inline constexpr uint64_t DOWNLOAD_TIMEOUT_SECS = 600;
// An "update-progress" event at most once per this many bytes (plus the first and the last).
inline constexpr uint64_t PROGRESS_STEP = 262'144;
// Memory reserved up front is capped whatever length a server announces; a larger body than the
// installer can plausibly be is refused.
inline constexpr uint64_t RESERVE_LIMIT = 256ull << 20;
inline constexpr uint64_t INSTALLER_LIMIT = 1ull << 30;

// Payload of "update-progress": {"downloaded", "total"} in this order, total null when unannounced.
struct Progress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  OrderedJson to_json() const;
};

// The parts of an install that belong to the rest of the application or to the machine. The
// application fills them once at start-up; tests replace them. Defaults: no recording, no windows,
// the running executable from /proc, run_installer, and std::exit.
struct InstallSeams {
  std::function<bool()> recording_running;    // the shell's running-recording slot holds a recording
  std::function<bool()> extension_recording;  // the browser extension reports that it records
  std::function<void()> hide_windows;
  std::function<Result<std::filesystem::path>()> executable;  // path of the running executable
  std::function<Result<void>(const std::filesystem::path& installer, const std::filesystem::path& folder)>
      start_installer;
  std::function<void(int code)> exit;
  std::string public_key;  // base64 of the minisign public-key file; PUBLIC_KEY
  uint64_t installer_limit = INSTALLER_LIMIT;
};
InstallSeams default_install_seams();
// The process-wide seams (set before any install runs).
InstallSeams& install_seams();

// "Duvuzav-Setup-<version>.run" with every character of the version outside [A-Za-z0-9._+-]
// replaced by "_", so a feed's version text can never leave the updates folder.
std::string installer_name(std::string_view version);

// Everything after the refusal while recording: feed, version, download, verification, store,
// hand-over to the installer and exit.
Result<void> install(const AppHandlePtr& app);

// Ends, forcibly, every other process whose executable is this program's (desktop copies and
// extension hosts) and waits briefly until they are gone. Never fails.
void close_other_instances();

// Starts the installer with "/S", "/UPDATE" and "/D=<folder>" without waiting for it.
Result<void> run_installer(const std::filesystem::path& installer, const std::filesystem::path& folder);

// Page command: refuses while a recording runs, else installs. The rejection is one message holding
// the error and each cause after ": ", so the dispatcher shows it whole.
Result<void> update_install(const AppHandlePtr& app);

}  // namespace duvuzav::updater
