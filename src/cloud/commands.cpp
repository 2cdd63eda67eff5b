/*
 * Gives each cloud page command one plain function, most passing straight through to the auth,
 * request and service calls. Calls with nothing to return turn success into JSON null, so the
 * dispatcher always has a value to write. Sign-in by code also asks for a workspace sync, and
 * cloud_status reads only the stored session, with no request.
 */
#include "cloud/commands.h"

#include "cloud/auth.h"
#include "cloud/request.h"
#include "cloud/session.h"
#include "cloud/sync_soon.h"

namespace duvuzav::cloud {

// No token and a limit of 5, so a slow service fails this call quickly instead of holding the
// sign-in page.
Result<Json> cloud_auth_options() { return call_within("GET", "/auth/options", std::nullopt, std::nullopt, 5); }

Result<Json> cloud_send_code(const std::string& email) {
  TRY(send_code(email));
  return nullptr;
}

Result<Json> cloud_verify(const std::string& email, const std::string& code) {
  Session session = TRY(verify(email, code));
  // The sync is asked for 2 s after sign-in so the new account's workspace is fetched without the
  // page asking.
  sync_soon(2);
  return session.email;
}

Result<Json> cloud_sign_out() {
  sign_out();
  return nullptr;
}

Result<Json> cloud_account() { return authed("GET", "/me", std::nullopt); }

Result<Json> cloud_set_name(const std::string& name) { return authed("POST", "/account/name", Json{{"name", name}}); }

Result<Reply> cloud_summarize(const std::string& meetingText, const std::optional<std::string>& format) {
  return summarize(meetingText, format);
}

Result<Reply> cloud_ask(const std::string& context, const std::string& question, const std::string& lang,
                        const std::optional<std::string>& mode) {
  return ask(context, question, lang, mode);
}

Result<Json> cloud_actions() { return actions(); }

Result<Json> cloud_action_save(const Json& action) { return action_save(action); }

Result<Json> cloud_action_delete(const std::string& id) {
  TRY(action_delete(id));
  return nullptr;
}

Result<Json> cloud_share(const Json& share_record) { return share(share_record); }

Result<Json> cloud_shares() { return shares(); }

Result<Json> cloud_unshare(const std::string& id) {
  TRY(unshare(id));
  return nullptr;
}

CloudStatus cloud_status() {
  std::string base = base_url();
  std::optional<std::string> email;
  // `stored` is this call's own copy, so its address can be moved out; when signed out, email
  // stays empty and to_json writes null.
  if (auto stored = session()) email = std::move(stored->email);
  return CloudStatus{std::move(email), base + "/account", base + "/workspace"};
}

}  // namespace duvuzav::cloud
