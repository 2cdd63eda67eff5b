/*
 * Keeps the signed-in session in cloud-session.json. store_session checks the service's answer and
 * writes it; session reads the file, checks it and its expiry on every call; forget deletes it.
 * The same strict reader checks both the answer and the file, so a damaged file simply counts as
 * signed out.
 */
#include "cloud/session.h"

#include <chrono>
#include <unistd.h>

#include "cloud/reader.h"
#include "core/files.h"
#include "store/data_dir.h"

namespace duvuzav::cloud {

Result<Session> read_session(const Json& value) {
  TRY(reader::expect_object(value, "Session"));
  std::optional<std::string> token, email;
  std::optional<uint64_t> expires_at;
  // Members in key order, so the first wrong one named is the same on every run.
  for (const auto& [key, member] : value.items()) {
    if (key == "token")
      token = TRY(reader::as_string(member));
    else if (key == "email")
      email = TRY(reader::as_string(member));
    else if (key == "expiresAt")
      expires_at = TRY(reader::as_u64(member));
  }
  // Checked in this fixed order, so an object lacking all three reports "missing field `token`".
  if (!token) return fail(reader::missing_field("token"));
  if (!email) return fail(reader::missing_field("email"));
  if (!expires_at) return fail(reader::missing_field("expiresAt"));
  return Session{std::move(*token), std::move(*email), *expires_at};
}

std::filesystem::path session_path() { return store::data_dir() / "cloud-session.json"; }

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch yields 0 rather than wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::optional<Session> session() {
  auto bytes = files::read(session_path());
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value) return std::nullopt;
  auto stored = read_session(*value);
  // Expiry is inclusive: with expiresAt 1000 and now 1000, there is no session.
  if (!stored || now_ms() >= stored->expiresAt) return std::nullopt;
  return std::move(*stored);
}

void forget() { ::unlink(session_path().c_str()); }

Result<Session> store_session(const Json& answer) {
  // The answer is read first, so a misfit fails before the file is touched.
  Session session = TRY(read_session(answer));
  Json value = session;
  TRY(store::write_atomic(session_path(), value));
  return session;
}

}  // namespace duvuzav::cloud
