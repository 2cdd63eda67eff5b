// The signed-in state: one file in the data folder, read anew by every caller, never kept in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud {

struct Session {
  std::string token;      // bearer token issued at sign-in
  std::string email;      // the account's address as the service wrote it
  uint64_t expiresAt = 0;  // end of validity, ms since the Unix epoch
};

// Fields in their order (token, email, expiresAt); a Json object sorts them.
template <class J>
void to_json(J& out, const Session& session) {
  out = J::object();
  out["token"] = session.token;
  out["email"] = session.email;
  out["expiresAt"] = session.expiresAt;
}

// The strict reader: an object with the three members (any order, others ignored).
Result<Session> read_session(const Json& value);

// cloud-session.json in the data folder.
std::filesystem::path session_path();

// The stored session, or none when the file is missing, unreadable or expired. Changes nothing.
std::optional<Session> session();

// Deletes the stored session; every failure (a missing file included) is ignored.
void forget();

// The last step of every sign-in: reads the service's answer as a session and writes it whole over
// any earlier one. A misfit or a failed write leaves the earlier file as it was.
Result<Session> store_session(const Json& answer);

// Milliseconds since the Unix epoch (0 before it).
uint64_t now_ms();

}  // namespace duvuzav::cloud
