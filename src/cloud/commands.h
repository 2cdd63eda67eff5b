// The cloud commands of the pages, one plain function each. The dispatcher reads the named arguments
// (rejecting a missing or mistyped one before the call), runs these as tasks, writes the result as
// JSON and turns an error into its display text (the outermost message).
#pragma once

#include <optional>
#include <string>

#include "cloud/service.h"
#include "core/json.h"
#include "core/result.h"

namespace duvuzav::cloud {

// What the pages show of the account and where its web pages are.
struct CloudStatus {
  std::optional<std::string> email;  // the signed-in address, none when signed out
  std::string accountUrl;            // base URL + "/account"
  std::string workspaceUrl;          // base URL + "/workspace"
};

// Fields in their order (email, accountUrl, workspaceUrl); absent email is null.
template <class J>
void to_json(J& out, const CloudStatus& status) {
  out = J::object();
  out["email"] = status.email ? J(*status.email) : J(nullptr);
  out["accountUrl"] = status.accountUrl;
  out["workspaceUrl"] = status.workspaceUrl;
}

// Sign-in and account.
Result<Json> cloud_auth_options();                                    // the service's answer; 5 s, no token
Result<Json> cloud_send_code(const std::string& email);               // null
Result<Json> cloud_verify(const std::string& email, const std::string& code);  // the signed-in address
Result<Json> cloud_sign_out();                                        // null; never fails
Result<Json> cloud_account();                                         // the service's answer
Result<Json> cloud_set_name(const std::string& name);                 // the service's answer

// Summaries, questions, actions, shares.
Result<Reply> cloud_summarize(const std::string& meetingText, const std::optional<std::string>& format);
Result<Reply> cloud_ask(const std::string& context, const std::string& question, const std::string& lang,
                        const std::optional<std::string>& mode);
Result<Json> cloud_actions();
Result<Json> cloud_action_save(const Json& action);
Result<Json> cloud_action_delete(const std::string& id);  // null
Result<Json> cloud_share(const Json& share);
Result<Json> cloud_shares();
Result<Json> cloud_unshare(const std::string& id);  // null

// No request: the stored session's address and the account and workspace links. Runs on the main
// thread.
CloudStatus cloud_status();

}  // namespace duvuzav::cloud
