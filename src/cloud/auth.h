// Sign-in by an e-mailed code, and sign-out.
#pragma once

#include <string_view>

#include "cloud/session.h"
#include "core/result.h"

namespace duvuzav::cloud {

// Asks the service to e-mail a sign-in code to the address (trimmed; not validated here).
Result<void> send_code(std::string_view email);

// Trades the address and the code (both trimmed) for a session and stores it.
Result<Session> verify(std::string_view email, std::string_view code);

// Tells the service (when a session is stored; its answer does not matter) and deletes the stored
// session in every case. Cannot fail.
void sign_out();

}  // namespace duvuzav::cloud
