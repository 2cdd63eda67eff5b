// Sign-in with Google through the system browser. The service's start page gets a loopback return
// address and a proof-key challenge; the browser comes back to our listener on 127.0.0.1 with a
// one-time hand-off code, which is redeemed together with the verifier (known only to us) for a
// session. The program never sees Google credentials.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/session.h"
#include "core/result.h"

namespace duvuzav::cloud {

// Sign-in attempts: each sign-in takes the value after its own increment as its ticket, and a cancel
// increments it too; a waiting sign-in whose ticket is no longer the counter gives up.
extern std::atomic<uint64_t> GOOGLE_RUN;

// Base64 with the URL-safe alphabet and no padding.
std::string base64url(std::string_view bytes);

struct ProofKey {
  std::string verifier;   // base64url of 32 random bytes: 43 characters
  std::string challenge;  // base64url of the SHA-256 of the verifier: 43 characters
};
ProofKey make_proof_key();
std::string challenge_for(std::string_view verifier);

// The decoded value of the first `name=` pair of a query ("+" is a space, then %XX escapes), or none.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// What the browser gets: the small page telling the user to go back to the app, or the 404 for any
// other request.
std::string success_answer(std::string_view message);
inline constexpr std::string_view NOT_FOUND_ANSWER =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The redirect listener: a TCP socket on 127.0.0.1 with a port the system chose, close-on-exec,
// closed when the object goes.
class RedirectListener {
 public:
  static Result<RedirectListener> open();
  RedirectListener(RedirectListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
  RedirectListener& operator=(RedirectListener&&) = delete;
  ~RedirectListener();
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  RedirectListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Serves the browser's requests until one comes back to "/signed-in?" (its query is the result),
// the ticket is superseded, or the time limit passes. Other requests get the 404 and the wait goes
// on. The listener is closed when the wait ends, however it ends.
Result<std::string> wait_for_redirect(RedirectListener listener, uint64_t ticket,
                                      std::chrono::milliseconds limit = std::chrono::seconds(300));

// How the start page is opened (the user's browser; tests act as the browser).
using OpenLink = std::function<Result<void>(std::string_view link)>;

// The whole sign-in: proof key, ticket, listener, start page, wait, redeem, store. Blocks until the
// browser comes back, the wait is cancelled or superseded, or 300 s pass.
Result<Session> google_sign_in(const OpenLink& open_link = {});

// The page commands: the signed-in address (a workspace sync follows 2 s later), and the cancel of
// a waiting sign-in, which never fails.
Result<std::string> cloud_google_sign_in(const OpenLink& open_link = {});
void cloud_google_cancel();

}  // namespace duvuzav::cloud
