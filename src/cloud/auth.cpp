/*
 * Each call posts a JSON body through call. Only verify turns the answer into a stored session,
 * and sign_out sends the stored token along.
 */
#include "cloud/auth.h"

#include <string>

#include "cloud/request.h"
#include "core/text.h"

namespace duvuzav::cloud {

Result<void> send_code(std::string_view email) {
  Json body = {{"email", std::string(text::trim(email))}};
  TRY(call("POST", "/auth/send-code", std::move(body), std::nullopt));
  return {};
}

Result<Session> verify(std::string_view email, std::string_view code) {
  Json body = {
      {"client", "desktop"},
      {"code", std::string(text::trim(code))},
      {"email", std::string(text::trim(email))},
  };
  Json answer = TRY(call("POST", "/auth/verify", std::move(body), std::nullopt));
  return store_session(answer);
}

void sign_out() {
  // The result of the sign-out request is dropped, so forget runs even when the request fails.
  if (auto stored = session()) (void)call("POST", "/auth/sign-out", std::nullopt, std::move(stored->token));
  forget();
}

}  // namespace duvuzav::cloud
