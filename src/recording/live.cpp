/*
 * Keeps what a running recording publishes. Status changes are stored in the shared cell and sent
 * as "live-status". Snapshots become JSON with fixed field order. The worker's events go to the
 * windows, or are printed on stdout when there is no application handle. The file also holds the
 * clock, base-36 id helpers and a one-time trigger for the English model download.
 */
#include "recording/live.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <print>

#include "speech/model_download.h"

namespace duvuzav::session {
namespace {

void print_line(std::string_view event, std::string_view payload) {
  std::print("{}: {}\n", event, payload);
  // Flushed after every line, so whatever reads stdout sees each event as soon as it is printed.
  std::fflush(stdout);
}

}  // namespace

OrderedJson to_json(const LiveStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["state"] = status.state;
  out["message"] = status.message;
  return out;
}

LiveStatus StatusCell::get() {
  std::lock_guard guard(lock);
  return value;
}

OrderedJson to_json(const LiveInfo& info) {
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : info.entries) entries.push_back(store::to_json(entry));
  OrderedJson out = OrderedJson::object();
  out["meetingId"] = info.meetingId;
  out["startedAt"] = info.startedAt;
  out["label"] = info.label;
  out["entries"] = std::move(entries);
  out["status"] = to_json(info.status);
  return out;
}

std::string warnings_suffix(const std::vector<std::string>& warnings) {
  std::string suffix;
  // Example: {"a", "b"} gives " (a; b)"; an empty list gives "".
  for (const auto& warning : warnings) suffix += (suffix.empty() ? " (" : "; ") + warning;
  if (!suffix.empty()) suffix += ")";
  return suffix;
}

void set_status(AppHandle* app, StatusCell& cell, std::string_view state, std::string_view message) {
  // Message first, then state, in the order of LiveStatus's fields.
  LiveStatus status{std::string(message), std::string(state)};
  {
    std::lock_guard guard(cell.lock);
    cell.value = status;
  }
  // Sent from the local copy after the guard's scope has ended, so emit never runs under the
  // cell's lock.
  if (app) app->emit("live-status", to_json(status));
}

void Live::emit(std::string_view event, const OrderedJson& payload) const {
  if (app)
    app->emit(event, payload);
  else
    print_line(event, json::compact(payload));
}

void Live::emit(std::string_view event, const Json& payload) const {
  if (app)
    app->emit(event, payload);
  else
    print_line(event, json::compact(payload));
}

void Live::status(StatusCell& cell, std::string_view state, std::string_view message) const {
  set_status(app.get(), cell, state, message);
  // Without windows only the message is printed, as "status: <message>"; the state is kept in the
  // cell alone.
  if (!app) print_line("status", message);
}

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A count below zero (clock set before the epoch) is clamped to 0.
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::string radix36(uint64_t value) {
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // do-while so that 0 still yields one digit, "0". Example: 71 gives digit 35 'z', then 71/36 = 1
  // gives '1', so "1z".
  do {
    out.insert(out.begin(), DIGITS[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

void fetch_english_once() {
  static std::atomic<bool> started{false};
  // exchange returns the earlier value, so only the first caller from any thread starts the
  // download.
  if (started.exchange(true)) return;
  model::fetch_english_in_background();
}

}  // namespace duvuzav::session
